#pragma once

// Sound in the voice tests: a tone played into a PulseAudio sink (our
// microphone hears it) and a recording of a sink's monitor (what we play).

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace media::lk {
class OutputBacklog;
}

namespace rig {

struct ToneLevel {
    double rms = 0;         // of the whole excerpt, full scale 1.0
    double toneDb = -200;   // power at the tone's frequency
    double neighbourDb = -200; // mean power 200–300 Hz either side
    int holes = 0;             // runs of 5 ms or more of silence
    double contrast() const { return toneDb - neighbourDb; }
    QString describe() const;
};

// The excerpt's level and how much the tone stands out.
// CLOCK_MONOTONIC in seconds: the same clock as Python's time.monotonic().
double monotonicNow();

ToneLevel analyse(const std::vector<float> &samples, double hz, int rate = 48000);

// Plays a sine into a PulseAudio sink until destroyed.
class TonePlayer {
public:
    TonePlayer(const QString &sink, double hz, double amplitude = 0.3);
    ~TonePlayer();

private:
    GstElement *m_pipeline = nullptr;
};

// Plays a PulseAudio source straight into a sink until destroyed, with the
// device buffers the app asks for: what the devices alone add to a delay.
class Passthrough {
public:
    Passthrough(const QString &source, const QString &sink);
    ~Passthrough();

private:
    GstElement *m_pipeline = nullptr;
    std::unique_ptr<media::lk::OutputBacklog> m_backlog;
};

// Records a PulseAudio sink's monitor (mono, 48 kHz) until destroyed.
class Recording {
public:
    explicit Recording(const QString &sink);
    ~Recording();
    // The last `seconds` recorded, waiting until there are that many.
    std::vector<float> last(double seconds);
    ToneLevel level(double hz, double seconds = 1.0) { return analyse(last(seconds), hz); }
    // The next `seconds` recorded from now on, waiting for them.
    std::vector<float> next(double seconds);
    ToneLevel levelNext(double hz, double seconds) { return analyse(next(seconds), hz); }
    // Seconds recorded so far.
    double length();
    // When (CLOCK_MONOTONIC seconds, as monotonicNow) the first sample louder
    // than `threshold` reached us after `after`; none within `timeout`.
    std::optional<double> onset(double after, double threshold, double timeout);

    struct Buffer {
        std::mutex lock;
        std::vector<float> samples;
        std::vector<std::pair<double, size_t>> arrivals; // time, samples so far
    };

private:
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<Buffer> m_buffer;
};

} // namespace rig
