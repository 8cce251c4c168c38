#include "audio/PlayoutDelay.h"

#include <algorithm>
#include <cmath>

namespace media::lk {

namespace {

// Whole steps of 10 ms: smaller changes are not worth the hole each one
// makes in the sound.
int roundUpToStep(double ms)
{
    return int(std::ceil(ms / 10.0)) * 10;
}

} // namespace

int PlayoutDelay::update(double jitterMs, quint64 late, qint64 nowMs)
{
    // Three times the mean deviation covers nearly every packet of a
    // steady network; 5 ms more for decoding and handing the sound over.
    // (The mixer holds half a 10 ms block more.)
    int wanted = std::clamp(roundUpToStep(3 * std::max(jitterMs, 0.0) + 5), kFloorMs, kCeilingMs);
    if (late > 0)
        wanted = std::max(wanted, std::min(m_delay + 20, kCeilingMs));

    if (wanted > m_delay) {
        m_delay = wanted;
        m_calmSince = -1;
    } else if (wanted < m_delay) {
        if (m_calmSince < 0)
            m_calmSince = nowMs;
        if (nowMs - m_calmSince >= kCalmMs) {
            // Half the distance at a time, at least one step.
            m_delay = std::max(wanted, m_delay - std::max(10, roundUpToStep((m_delay - wanted) / 2.0)));
            m_calmSince = nowMs;
        }
    } else {
        m_calmSince = -1;
    }
    return m_delay;
}

} // namespace media::lk
