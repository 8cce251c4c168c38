#include "audio/PlayoutMixer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace media::lk {

quint64 PlayoutMixer::addStream()
{
    std::lock_guard lock(m_lock);
    Stream s;
    s.id = m_nextId++;
    s.ring.assign(size_t(kMostFrames) * kChannels, 0);
    m_streams.push_back(std::move(s));
    return m_streams.back().id;
}

void PlayoutMixer::removeStream(quint64 id)
{
    std::lock_guard lock(m_lock);
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(), [id](const Stream &s) { return s.id == id; }),
                    m_streams.end());
}

void PlayoutMixer::setGain(quint64 id, double gain)
{
    std::lock_guard lock(m_lock);
    if (Stream *s = find(id))
        s->gain = float(gain > 0 ? std::min(gain, kMostGain) : 0.0); // NaN too: nothing
}

PlayoutMixer::Stream *PlayoutMixer::find(quint64 id)
{
    for (Stream &s : m_streams) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

void PlayoutMixer::push(quint64 id, const qint16 *samples, int frames, bool continuous, qint64 nowUs)
{
    if (frames <= 0)
        return;
    std::lock_guard lock(m_lock);
    Stream *s = find(id);
    if (!s)
        return;
    if (s->dry) {
        s->dry = false;
        if (continuous && s->blocksSeen >= kStartingBlocks)
            ++m_reading.late;
    }
    s->blocksSeen += std::max(1, frames / kBlockFrames);
    const size_t capacity = s->ring.size();
    size_t count = size_t(frames) * kChannels;
    if (count > capacity) { // only the newest second fits
        samples += count - capacity;
        count = capacity;
    }
    if (s->size + count > capacity) // the device stalled: the oldest goes
        drop(*s, s->size + count - capacity);
    size_t tail = (s->head + s->size) % capacity;
    for (size_t i = 0; i < count; ++i) {
        s->ring[tail] = samples[i];
        tail = tail + 1 == capacity ? 0 : tail + 1;
    }
    s->size += count;
    s->arrivedUs = nowUs;
    s->pushed = count;
    m_reading.mostQueuedMs = std::max(m_reading.mostQueuedMs, double(s->size) / kChannels * 1000.0 / kRate);
}

void PlayoutMixer::drop(Stream &s, size_t samples)
{
    samples = std::min(samples, s.size);
    s.head = (s.head + samples) % s.ring.size();
    s.size -= samples;
}

size_t PlayoutMixer::delaySamples() const
{
    return std::max(size_t(m_delayMs) * kRate / 1000, size_t(kBlockFrames)) * kChannels;
}

bool PlayoutMixer::quietAtHead(const Stream &s) const
{
    const size_t capacity = s.ring.size();
    for (size_t i = 0, at = s.head; i < size_t(kBlockSamples); ++i, at = at + 1 == capacity ? 0 : at + 1) {
        if (std::abs(int(s.ring[at])) > kQuietPeak)
            return false;
    }
    return true;
}

void PlayoutMixer::trimAndTake(Stream &s, float *sum)
{
    const size_t delay = delaySamples();
    // What stood beyond the delay through a whole window is excess.
    s.lowest = s.windowBlocks == 0 ? s.size : std::min(s.lowest, s.size);
    if (++s.windowBlocks >= kStandingBlocks) {
        if (s.lowest >= delay + size_t(kMostExcessFrames) * kChannels) {
            m_reading.trimmed += (s.lowest - delay) / kBlockSamples;
            drop(s, s.lowest - delay);
        } else if (s.lowest >= delay + kBlockSamples) {
            s.excessBlocks = int((s.lowest - delay) / kBlockSamples);
        }
        s.windowBlocks = 0;
    }
    // Never in the middle of sound: the trim waits for a pause.
    while (s.excessBlocks > 0 && s.size >= delay + kBlockSamples && quietAtHead(s)) {
        drop(s, kBlockSamples);
        --s.excessBlocks;
        ++m_reading.trimmed;
    }
    const size_t capacity = s.ring.size();
    const size_t taken = std::min(s.size, size_t(kBlockSamples));
    if (s.applied == 1.0f && s.gain == 1.0f) {
        for (size_t i = 0, at = s.head; i < taken; ++i, at = at + 1 == capacity ? 0 : at + 1)
            sum[i] += s.ring[at];
    } else {
        // A new gain glides in frame by frame, the same on both channels.
        const float from = s.applied, step = (s.gain - s.applied) / kBlockFrames;
        for (size_t i = 0, at = s.head; i < taken; ++i, at = at + 1 == capacity ? 0 : at + 1)
            sum[i] += float(s.ring[at]) * (from + step * float(i / kChannels + 1));
        s.applied = s.gain;
    }
    drop(s, taken);
    if (taken < size_t(kBlockSamples)) {
        s.playing = false;
        s.dry = true;
        s.excessBlocks = 0;
        s.windowBlocks = 0;
    }
}

void PlayoutMixer::mix(qint16 *out, qint64 nowUs)
{
    std::array<float, kBlockSamples> sum{};
    std::lock_guard lock(m_lock);
    const size_t delay = delaySamples();
    for (Stream &s : m_streams) {
        if (!s.playing) {
            s.applied = s.gain; // nothing was heard to glide from
            // The next packet is due a packet's length after the last;
            // the sound beyond that is the margin.
            const qint64 lastsUs = (qint64(s.size) - qint64(s.pushed)) * 1000000 / (kRate * kChannels);
            const bool settled = nowUs - s.arrivedUs + lastsUs >= kMarginUs;
            if (s.size < delay || !settled)
                continue;
            s.playing = true;
            s.windowBlocks = 0;
            s.excessBlocks = 0;
            // Older sound waited while nothing played: it is past.
            if (s.size > delay + kBlockSamples)
                drop(s, s.size - delay - kBlockSamples);
        }
        trimAndTake(s, sum.data());
    }
    limit(sum.data(), out);
}

void PlayoutMixer::limit(const float *sum, qint16 *out)
{
    // Eight maxima side by side: a single one would wait on itself at every
    // sample.
    std::array<float, 8> peaks{};
    static_assert(kBlockSamples % 8 == 0);
    for (int i = 0; i < kBlockSamples; i += 8) {
        for (int k = 0; k < 8; ++k)
            peaks[size_t(k)] = std::max(peaks[size_t(k)], std::abs(sum[i + k]));
    }
    const float peak = *std::max_element(peaks.begin(), peaks.end());
    // This block must fit at once: with no time to look ahead, the gain
    // drops before its first sample. It comes back only as far as the last
    // block allows too, so a low tone whose crest fell between blocks does
    // not make it wobble.
    const auto allowed = [](float p) { return p > kLimitPeak ? kLimitPeak / p : 1.0f; };
    const float now = allowed(peak), held = allowed(std::max(peak, m_lastPeak));
    m_lastPeak = peak;
    float from = m_limitGain, to = held;
    if (now < from) {
        from = to = now;
    } else {
        to = held - (held - from) * kReleaseKept;
        if ((held - to) * 32768.0f < 1.0f) // less than a step of the output's
            to = held;
    }
    m_limitGain = to;
    // From the last block's gain to this one's, frame by frame: never above
    // what this block allows, and without a step. Below the limit the gain
    // is 1 throughout: the plain sum, rounded.
    const float step = (to - from) / kBlockFrames;
    for (int i = 0; i < kBlockSamples; ++i) {
        const float v = sum[i] * (from + step * float(i / kChannels + 1));
        out[i] = qint16(std::clamp(int(v + (v < 0 ? -0.5f : 0.5f)), -32768, 32767));
    }
}

void PlayoutMixer::setDelayMs(int ms)
{
    std::lock_guard lock(m_lock);
    m_delayMs = std::max(0, ms);
}

quint64 PlayoutMixer::takeLate()
{
    std::lock_guard lock(m_lock);
    const quint64 late = m_reading.late - m_lateTaken;
    m_lateTaken = m_reading.late;
    return late;
}

PlayoutMixer::Reading PlayoutMixer::reading()
{
    std::lock_guard lock(m_lock);
    const Reading now = m_reading;
    m_reading.mostQueuedMs = 0;
    return now;
}

} // namespace media::lk
