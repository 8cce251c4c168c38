#include "PlayoutTuner.h"

#include <gst/base/gstaggregator.h>
#include <gst/gst.h>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>

namespace media::lk {

namespace {

// The jitter buffers webrtcbin made for received audio.
QList<GstElement *> audioJitterBuffers(GstElement *pipeline)
{
    QList<GstElement *> found;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            if (qstrcmp(G_OBJECT_TYPE_NAME(element), "GstRtpJitterBuffer") == 0) {
                bool audio = true; // while its caps are unknown
                if (GstPad *sink = gst_element_get_static_pad(element, "sink")) {
                    if (GstCaps *caps = gst_pad_get_current_caps(sink)) {
                        const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
                        audio = !media || qstrcmp(media, "audio") == 0;
                        gst_caps_unref(caps);
                    }
                    gst_object_unref(sink);
                }
                if (audio)
                    found << GST_ELEMENT(gst_object_ref(element));
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            for (GstElement *e : std::as_const(found))
                gst_object_unref(e);
            found.clear();
            gst_iterator_resync(it);
            break;
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

QElapsedTimer &monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

} // namespace

// Filled on the streaming threads, read once a second.
struct PlayoutTuner::Arrivals {
    std::atomic<qint64> waitNs{qint64(PlayoutDelay::kFloorMs) * GST_MSECOND}; // the mixer's
    std::atomic<qint64> latestNs{0}; // since the last read
    std::atomic<quint64> late{0};     // since the last read

    void arrived(qint64 behindNs)
    {
        qint64 latest = latestNs.load();
        while (behindNs > latest && !latestNs.compare_exchange_weak(latest, behindNs)) {
        }
        if (behindNs > waitNs.load())
            ++late;
    }
};

namespace {

// A stream's first packets reach the mixer late by nature: they start while
// the mixer is already running, through a jitter buffer that webrtcbin made
// with its own latency. That says nothing about the network; counted, every
// join raised the delay of everyone in the call for several seconds.
constexpr int kStartingBuffers = 25; // a quarter of a second

// One received stream's pad on the mixer.
struct WatchedPad {
    std::shared_ptr<PlayoutTuner::Arrivals> arrivals;
    int seen = 0; // only its own streaming thread counts
};

// How far behind its running time a buffer reaches the mixer. The mixer
// plays each stretch of time once its wait is over; sound that comes later
// is dropped there, and played as silence.
GstPadProbeReturn timeArrival(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    auto *mixer = GST_ELEMENT_CAST(GST_OBJECT_PARENT(pad));
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !mixer)
        return GST_PAD_PROBE_OK;
    auto *watched = static_cast<WatchedPad *>(data);
    if (watched->seen < kStartingBuffers) {
        ++watched->seen;
        return GST_PAD_PROBE_OK;
    }
    GstClock *clock = gst_element_get_clock(mixer);
    if (!clock)
        return GST_PAD_PROBE_OK;
    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(mixer);
    gst_object_unref(clock);
    GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const guint64 due = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    gst_event_unref(event);
    if (due != GST_CLOCK_TIME_NONE)
        watched->arrivals->arrived(qint64(now) - qint64(due));
    return GST_PAD_PROBE_OK;
}

} // namespace

PlayoutTuner::PlayoutTuner(GstElement *pipeline, GstElement *mixer, QObject *parent)
    : QObject(parent), m_pipeline(pipeline), m_mixer(mixer), m_arrivals(std::make_shared<Arrivals>())
{
    apply(m_delay.delayMs(), {}); // no stream yet
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PlayoutTuner::tick);
    m_timer.start();
}

PlayoutTuner::~PlayoutTuner() = default;

void PlayoutTuner::watch(GstPad *mixerPad)
{
    gst_pad_add_probe(mixerPad, GST_PAD_PROBE_TYPE_BUFFER, timeArrival, new WatchedPad{m_arrivals},
                      [](gpointer data) { delete static_cast<WatchedPad *>(data); });
    // Its jitter buffer takes the delay now, not at the next look.
    const QList<GstElement *> buffers = audioJitterBuffers(m_pipeline);
    adopt(buffers);
    for (GstElement *buffer : buffers)
        gst_object_unref(buffer);
}

void PlayoutTuner::adopt(const QList<GstElement *> &buffers) const
{
    for (GstElement *buffer : buffers) {
        guint current = 0;
        g_object_get(buffer, "latency", &current, nullptr);
        if (current != guint(m_applied))
            g_object_set(buffer, "latency", guint(m_applied), nullptr);
    }
}

quint64 PlayoutTuner::mixerWaitNs(int delayMs)
{
    return quint64(delayMs) * GST_MSECOND;
}

void PlayoutTuner::tick()
{
    const QList<GstElement *> buffers = audioJitterBuffers(m_pipeline);
    double jitterMs = 0;
    quint64 late = 0;
    for (GstElement *buffer : buffers) {
        GstStructure *stats = nullptr;
        g_object_get(buffer, "stats", &stats, nullptr);
        if (stats) {
            guint64 value = 0;
            if (gst_structure_get_uint64(stats, "avg-jitter", &value)) // nanoseconds
                jitterMs = std::max(jitterMs, double(value) / 1e6);
            if (gst_structure_get_uint64(stats, "num-late", &value))
                late += value;
            gst_structure_free(stats);
        }
    }
    // Buffers come and go with the streams: count only what is new.
    const quint64 newLate = late > m_lateSeen ? late - m_lateSeen : 0;
    m_lateSeen = late;
    // The jitter buffers pass on packets in order at once, so a packet that
    // is merely late never counts as late there; it is lost at the mixer,
    // once its wait is over. Both count.
    const quint64 lateAtMixer = m_arrivals->late.exchange(0);
    const int delay = m_delay.update(jitterMs, newLate + lateAtMixer, monotonic().elapsed());
    const GstClockTime mixerWait = gst_aggregator_get_latency(GST_AGGREGATOR(m_mixer));
    if (mixerWait != GST_CLOCK_TIME_NONE)
        m_arrivals->waitNs = qint64(mixerWait);
    m_reading = {delay,
                 jitterMs,
                 m_reading.latePackets + newLate,
                 m_reading.lateAtMixer + lateAtMixer,
                 double(m_arrivals->latestNs.exchange(0)) / 1e6,
                 mixerWait == GST_CLOCK_TIME_NONE ? -1 : double(mixerWait) / 1e6};
    if (delay != m_applied)
        apply(delay, buffers);
    else // streams that joined since carry webrtcbin's default
        adopt(buffers);
    for (GstElement *buffer : buffers)
        gst_object_unref(buffer);
}

void PlayoutTuner::apply(int delayMs, const QList<GstElement *> &buffers)
{
    m_applied = delayMs;
    for (GstElement *buffer : buffers)
        g_object_set(buffer, "latency", guint(delayMs), nullptr);
    g_object_set(m_mixer, "min-upstream-latency", guint64(mixerWaitNs(delayMs)), nullptr);
    gst_bin_recalculate_latency(GST_BIN(m_pipeline));
}

} // namespace media::lk
