#include "audio/MixPacing.h"

#include <algorithm>

namespace media::lk {

namespace {
// A wake is late once the room it was meant to precede has come. One in
// five late wakes, kept up, and the pacing gives up.
constexpr int kLateStep = 4;
constexpr int kMostLateness = 100;
} // namespace

std::optional<qint64> MixPacing::mixAt(qint64 nowNs)
{
    if (m_gaveUp || m_mixedNs < 0)
        return std::nullopt;
    const qint64 write = nowNs - m_mixedNs;
    // A write into room at once: the device may have more. One that waited
    // two blocks or more met a stalled device: nothing tells when its next
    // room comes.
    if (write < kWaitedNs || write >= 2 * kBlockNs)
        return std::nullopt;
    m_wakeNs = nowNs + kBlockNs - kEarlyNs;
    return m_wakeNs;
}

void MixPacing::mixing(qint64 nowNs)
{
    if (m_wakeNs >= 0) {
        if (nowNs - m_wakeNs > kEarlyNs)
            m_lateness += kLateStep;
        else
            m_lateness = std::max(0, m_lateness - 1);
        if (m_lateness > kMostLateness)
            m_gaveUp = true;
        m_wakeNs = -1;
    }
    m_mixedNs = nowNs;
}

} // namespace media::lk
