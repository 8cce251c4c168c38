/*
 * Plays and records sound through PulseAudio with GStreamer pipelines, and measures tones in what
 * was recorded. Each player or recorder starts its pipeline in the constructor and stops it in the
 * destructor. A recording's samples and their arrival times are appended on a streaming thread to
 * a buffer behind a mutex; the waiting methods poll that buffer from the caller's thread and run
 * Qt events in between. The measurements themselves work on plain copies of the samples.
 */
#include "Sound.h"

#include "audio/OutputBacklog.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cmath>
#include <ctime>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace rig {

namespace {

// The result is not normalised: it grows with the square of the length, so compare only excerpts
// of equal length, as analyse does. A sine of amplitude 0.3 over 48000 samples sums to about 0.3 *
// 48000 / 4 = 3600, or 71 dB. Needs at least two samples, since the window divides by n - 1.
double powerAt(const std::vector<float> &samples, double hz, int rate)
{
    // One DFT bin at exactly `hz`, Hann-windowed.
    const size_t n = samples.size();
    std::complex<double> sum;
    const double step = 2 * std::numbers::pi * hz / rate;
    for (size_t i = 0; i < n; ++i) {
        // Fading both ends to zero keeps a tone that does not fit a whole number of cycles from
        // leaking into the neighbour frequencies.
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        sum += double(samples[i]) * window * std::polar(1.0, -step * double(i));
    }
    return std::norm(sum);
}

double db(double power)
{
    // The small addend keeps the logarithm finite: zero power gives -120 dB.
    return 10 * std::log10(power + 1e-12);
}

// The caller owns the returned pipeline and hands it to stop(). The state change may still be
// under way on return, so sound need not be flowing yet.
GstElement *launch(const QString &description)
{
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        // Copied before g_clear_error frees the message.
        const std::string text = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("test pipeline: " + text);
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_object_unref(pipeline);
        throw std::runtime_error("test pipeline did not start: " + description.toStdString());
    }
    return pipeline;
}

void stop(GstElement *pipeline)
{
    if (!pipeline)
        return;
    // Going to NULL ends the streaming threads, so no callback runs once this returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace

double monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

ToneLevel analyse(const std::vector<float> &samples, double hz, int rate)
{
    ToneLevel level;
    // Too short to window; the defaults stay, which makes the contrast 0.
    if (samples.size() < 2)
        return level;
    double energy = 0;
    for (float s : samples)
        energy += double(s) * s;
    level.rms = std::sqrt(energy / double(samples.size()));
    level.toneDb = db(powerAt(samples, hz, rate));
    double neighbours = 0;
    // For a 440 Hz tone these are 140, 240, 640 and 740 Hz. The powers are averaged before the
    // conversion to dB, so one loud neighbour weighs fully.
    for (double offset : {-300.0, -200.0, 200.0, 300.0})
        neighbours += powerAt(samples, hz + offset, rate);
    level.neighbourDb = db(neighbours / 4);
    int run = 0;
    for (float s : samples) {
        run = std::abs(s) < 1e-4f ? run + 1 : 0;
        // At 48 kHz this is 240 samples. Testing for equality counts a run once, when it reaches 5
        // ms, however long it goes on.
        if (run == rate / 200)
            ++level.holes;
    }
    return level;
}

QString ToneLevel::describe() const
{
    return QStringLiteral("rms %1, tone %2 dB over its neighbours, %3 holes").arg(rms).arg(contrast()).arg(holes);
}

TonePlayer::TonePlayer(const QString &sink, double hz, double amplitude)
{
    m_pipeline = launch(QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=%2 ! audioconvert ! "
                                       "audio/x-raw,rate=48000,channels=1 ! pulsesink device=%3")
                            .arg(hz)
                            .arg(amplitude)
                            .arg(sink));
}

TonePlayer::~TonePlayer()
{
    stop(m_pipeline);
}

Passthrough::Passthrough(const QString &source, const QString &sink)
{
    // The app's capture period and output as well: a short leaky queue,
    // and what stands in it trimmed. Without them, whatever piled up while
    // the device started stood there for good, and the figure swung by up
    // to 140 ms from run to run.
    m_pipeline = launch(QStringLiteral("pulsesrc device=%1 latency-time=5000 ! "
                                       "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                                       "queue name=out max-size-buffers=0 max-size-bytes=0 max-size-time=20000000 "
                                       "leaky=downstream ! "
                                       "pulsesink name=device device=%2 sync=false buffer-time=30000 latency-time=10000")
                            .arg(source, sink));
    GstElement *queue = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstElement *device = gst_bin_get_by_name(GST_BIN(m_pipeline), "device");
    m_backlog = std::make_unique<media::lk::OutputBacklog>(queue);
    m_backlog->setDevice(device);
    // The lookups returned references of their own; the pipeline keeps both elements alive after
    // these are dropped.
    gst_object_unref(device);
    gst_object_unref(queue);
}

Passthrough::~Passthrough()
{
    // The backlog was given elements of the pipeline, so it goes before the pipeline does.
    m_backlog.reset();
    stop(m_pipeline);
}

Recording::Recording(const QString &sink) : m_buffer(std::make_shared<Buffer>())
{
    m_pipeline = launch(QStringLiteral("pulsesrc device=%1.monitor ! audioconvert ! audioresample ! "
                                       "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=out sync=false")
                            .arg(sink));
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            auto *b = static_cast<std::shared_ptr<Buffer> *>(data)->get();
            const auto *begin = reinterpret_cast<const float *>(map.data);
            // Samples and arrival are appended under one lock, so the last arrival's count always
            // equals the number of samples; onset relies on that. Buffers of 480 samples leave
            // counts of 480, 960 and so on.
            std::lock_guard guard(b->lock);
            b->samples.insert(b->samples.end(), begin, begin + map.size / sizeof(float));
            b->arrivals.emplace_back(monotonicNow(), b->samples.size());
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    // The callback holds a shared_ptr of its own on the heap, which the appsink deletes when it
    // lets go of the callbacks, so the buffer outlives any call still using it.
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, new std::shared_ptr<Buffer>(m_buffer),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Buffer> *>(data); });
    gst_object_unref(out);
}

Recording::~Recording()
{
    stop(m_pipeline);
}

double Recording::length()
{
    std::lock_guard guard(m_buffer->lock);
    return double(m_buffer->samples.size()) / 48000.0;
}

// May return sound from before the call; use next() for sound that follows an action. Throws if
// the samples are not there within `seconds` plus 5 s, so 6 s for one second.
std::vector<float> Recording::last(double seconds)
{
    const size_t want = size_t(seconds * 48000);
    QDeadlineTimer deadline(int(seconds * 1000) + 5000);
    while (true) {
        {
            std::lock_guard guard(m_buffer->lock);
            if (m_buffer->samples.size() >= want)
                return {m_buffer->samples.end() - qsizetype(want), m_buffer->samples.end()};
        }
        if (deadline.hasExpired())
            throw std::runtime_error("the recording got no sound");
        // Runs with the lock released, so the recording can go on, and keeps Qt events on this
        // thread served during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

std::vector<float> Recording::next(double seconds)
{
    size_t from = 0;
    {
        std::lock_guard guard(m_buffer->lock);
        // An index rather than an iterator, because the vector may reallocate as it grows. With
        // 96000 samples at the call, next(0.5) returns 96000 up to 120000.
        from = m_buffer->samples.size();
    }
    const size_t want = size_t(seconds * 48000);
    QDeadlineTimer deadline(int(seconds * 1000) + 5000);
    while (true) {
        {
            std::lock_guard guard(m_buffer->lock);
            if (m_buffer->samples.size() >= from + want)
                return {m_buffer->samples.begin() + qsizetype(from), m_buffer->samples.begin() + qsizetype(from + want)};
        }
        if (deadline.hasExpired())
            throw std::runtime_error("the recording got no sound");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// A sample's time is reckoned back from the arrival of its buffer, taken as the moment just after
// the buffer's last sample. Scanning goes on from where the previous round ended, and running out
// of time gives nullopt, not an exception.
std::optional<double> Recording::onset(double after, double threshold, double timeout)
{
    const double deadline = monotonicNow() + timeout;
    size_t scanned = 0;
    size_t arrival = 0;
    {
        // Start shortly before `after`; scanning all of it under the lock
        // would stall the recording.
        std::lock_guard guard(m_buffer->lock);
        const auto &arrivals = m_buffer->arrivals;
        // Stops at the last buffer that arrived over half a second before `after`; the margin
        // allows for buffers that arrive later than their sound.
        while (arrival + 1 < arrivals.size() && arrivals[arrival + 1].first < after - 0.5)
            ++arrival;
        scanned = arrival < arrivals.size() ? arrivals[arrival].second : 0;
    }
    while (monotonicNow() < deadline) {
        {
            std::lock_guard guard(m_buffer->lock);
            for (size_t i = scanned; i < m_buffer->samples.size(); ++i) {
                // Finds the buffer holding sample i. It cannot run off the end, because the last
                // count covers all the samples.
                while (m_buffer->arrivals[arrival].second <= i)
                    ++arrival;
                const auto &[at, end] = m_buffer->arrivals[arrival];
                // For a buffer that arrived at 10.000 with a count of 960, sample 480 gets 10.000
                // - 480 / 48000 = 9.990.
                const double when = at - double(end - i) / 48000.0;
                if (when >= after && std::abs(m_buffer->samples[i]) > threshold)
                    return when;
            }
            scanned = m_buffer->samples.size();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return std::nullopt;
}

} // namespace rig
