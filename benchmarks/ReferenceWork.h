#pragma once

#include <QList>
#include <QTimer>

#include <ctime>
#include <vector>

// This virtual machine runs at different speeds from one minute to the next
// (the same call has cost 11 % and 20 % of a core; a fixed piece of work
// took twice as long at one time as at another). So a CPU figure is also
// given against a fixed reference work timed during the same minute: that
// figure can be compared between runs, raw figures only between runs made
// back to back.

// The reference work, a 64-tap filter over one minute of 48 kHz samples (ten
// seconds of them six times), and the CPU seconds it took on this thread.
inline double referenceWorkCpuSeconds()
{
    constexpr int kTaps = 64;
    constexpr int kSamples = 48000 * 10;
    constexpr int kRounds = 6;
    static const std::vector<float> samples = [] {
        std::vector<float> made(kSamples + kTaps);
        unsigned seed = 1;
        for (float &s : made) {
            seed = seed * 1664525u + 1013904223u;
            s = float(seed >> 8) / float(1u << 24) - 0.5f;
        }
        return made;
    }();
    float taps[kTaps];
    for (int i = 0; i < kTaps; ++i)
        taps[i] = float(i % 7) / 64.0f;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    float sum = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int n = 0; n < kSamples; ++n) {
            float acc = 0;
            for (int k = 0; k < kTaps; ++k)
                acc += taps[k] * samples[size_t(n + k)];
            sum += acc;
        }
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    volatile float keep = sum; // the result is used, so the loop stays
    (void)keep;
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
}

// Times the reference work once a second while it lives (on the thread it
// was made on, which must run an event loop).
class ReferenceTiming {
public:
    ReferenceTiming()
    {
        m_timer.callOnTimeout([this] { m_seconds.append(referenceWorkCpuSeconds()); });
        m_timer.start(1000);
    }
    // Each timing so far, in CPU seconds.
    const QList<double> &seconds() const { return m_seconds; }

private:
    QTimer m_timer;
    QList<double> m_seconds;
};
