/*
 * Walks the pipeline once a second for audio jitter buffers, reduces their statistics to one
 * jitter figure and one count of late packets, and lets PlayoutDelay turn these into a single
 * delay. That delay goes to the jitter buffers and the mixer alike, and m_applied remembers it.
 * Between ticks, watch() hands the remembered value to buffers that just joined, without deciding
 * anew. The buffers are looked up afresh each time, so no element is kept from one look to the
 * next.
 */
#include "audio/PlayoutTuner.h"
#include "audio/PlayoutMixer.h"

#include <gst/gst.h>

#include <QElapsedTimer>

#include <algorithm>

namespace media::lk {

namespace {

// The jitter buffers webrtcbin made for received audio.
QList<GstElement *> audioJitterBuffers(GstElement *pipeline)
{
    // Each element in the returned list carries a reference that the caller must release.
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
                        // The string belongs to the caps, so it is compared before they are
                        // released.
                        audio = !media || qstrcmp(media, "audio") == 0;
                        gst_caps_unref(caps);
                    }
                    gst_object_unref(sink);
                }
                if (audio)
                    found << GST_ELEMENT(gst_object_ref(element));
            }
            // Drops the iterator's reference; a buffer in the list stays valid through its own.
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            // The bin changed during the walk, which starts over: keeping the earlier finds would
            // list buffers twice.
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
    // Starts at zero on first use and never goes negative, so a reading cannot be mistaken for
    // PlayoutDelay's -1, its mark for no calm period.
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

} // namespace

PlayoutTuner::PlayoutTuner(GstElement *pipeline, std::shared_ptr<PlayoutMixer> mixer, QObject *parent)
    : QObject(parent), m_pipeline(pipeline), m_mixer(std::move(mixer))
{
    // Replaces the initial -1 in m_applied, which adopt() would otherwise write as a huge unsigned
    // latency.
    apply(m_delay.delayMs(), {}); // no stream yet
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PlayoutTuner::tick);
    m_timer.start();
}

PlayoutTuner::~PlayoutTuner() = default;

void PlayoutTuner::watch()
{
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

void PlayoutTuner::tick()
{
    const QList<GstElement *> buffers = audioJitterBuffers(m_pipeline);
    double jitterMs = 0;
    quint64 late = 0;
    // One delay serves all streams, so the worst jitter decides, while late packets add up.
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
    // Follows the sum down too: if a stream leaves and the sum falls from 12 to 4, nothing counts
    // now, and a later 6 counts as 2.
    m_lateSeen = late;
    // The jitter buffers pass on packets in order at once, so a packet that
    // is merely late never counts as late there; it is found at the mixer,
    // which ran out of that stream's sound before it came. Both count.
    const quint64 lateAtMixer = m_mixer->takeLate();
    // With 4 ms of jitter, 3 * 4 + 5 = 17 asks for 20 ms; a late packet at 20 ms raises it to 40.
    const int delay = m_delay.update(jitterMs, newLate + lateAtMixer, monotonic().elapsed());
    // Reading resets the mixer's peak, so mostQueuedMs covers the time since the previous tick.
    const PlayoutMixer::Reading mixed = m_mixer->reading();
    m_reading = {delay,
                 jitterMs,
                 m_reading.latePackets + newLate,
                 m_reading.lateAtMixer + lateAtMixer,
                 mixed.mostQueuedMs};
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
    m_mixer->setDelayMs(delayMs);
}

} // namespace media::lk
