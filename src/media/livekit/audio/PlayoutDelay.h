#pragma once

#include <QtGlobal>

namespace media::lk {

// How long received sound waits before it is played: as short as the
// network allows. Raised at once when packets start to arrive unevenly or
// too late; lowered step by step once they have arrived evenly for a while,
// down to the floor. Pure arithmetic, fed by the pipeline once a second.
class PlayoutDelay {
public:
    // One 10 ms packet: what a quiet network needs.
    static constexpr int kFloorMs = 10;
    static constexpr int kCeilingMs = 300;
    // How long packets must have come evenly before each step down.
    static constexpr qint64 kCalmMs = 3000;

    // `jitterMs`: the largest interarrival jitter of the received streams
    // (the RFC 3550 estimate); `late`: packets dropped as too late since the
    // last update. Returns the delay to use from now on.
    int update(double jitterMs, quint64 late, qint64 nowMs);
    int delayMs() const { return m_delay; }

private:
    int m_delay = kFloorMs;
    qint64 m_calmSince = -1;
};

} // namespace media::lk
