#pragma once

#include <QtGlobal>

#include <atomic>
#include <optional>

namespace media::lk {

// When the output's next block of the mix is made. The device takes a
// block once it has room for all of it, and the thread that mixes waits
// inside that write meanwhile. When the last write had to wait, the device
// was full and its next room comes a block later: a block mixed at once
// would wait that long inside the write, and sound that came meanwhile would
// wait for the block after. So the next block is mixed a little before then.
//
// A device that had room at once may have more: its next block is mixed at
// once, as after a stall. Where the thread wakes too late too often (coarse
// timers, a crowded machine), each late wake takes its lateness off what the
// device holds in reserve: the blocks are then mixed at once for good.
//
// Times in nanoseconds on one monotonic clock. Used by the mixing thread
// only; waits() from anywhere.
class MixPacing {
public:
    static constexpr qint64 kBlockNs = 10'000'000;
    // A write that took longer than this waited for room.
    static constexpr qint64 kWaitedNs = 500'000;
    // How long before the expected room the mix starts: the wake-up's slack,
    // and the mix's own time.
    static constexpr qint64 kEarlyNs = 3'000'000;

    // The last block's write returned at `nowNs`: when to mix the next one,
    // or nothing for at once.
    std::optional<qint64> mixAt(qint64 nowNs);
    // The next block's mix starts at `nowNs` (after mixAt's time, or at once).
    void mixing(qint64 nowNs);

    bool waits() const { return !m_gaveUp.load(std::memory_order_relaxed); }

private:
    qint64 m_mixedNs = -1;
    qint64 m_wakeNs = -1; // asked for, not woken yet
    int m_lateness = 0;   // rises by 4 with each late wake, falls by 1 with each timely one
    std::atomic<bool> m_gaveUp{false};
};

} // namespace media::lk
