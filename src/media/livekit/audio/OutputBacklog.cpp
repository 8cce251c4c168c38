#include "audio/OutputBacklog.h"

#include "rtc/GstUtil.h"
#include "audio/PlayoutMixer.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace media::lk {

namespace {

// Half a second of buffers: the queue's level swings with the moments the
// device takes its sound; only what stands through all of them is trimmed.
constexpr int kWindowBuffers = 50;

GstAudioBaseSink *audioSinkIn(GstElement *output)
{
    return GST_AUDIO_BASE_SINK_CAST(
        findElement(output, [](GstElement *element) { return GST_IS_AUDIO_BASE_SINK(element); }));
}

// Sound written to the device but not heard yet, in ms; negative when the
// device cannot tell. Call on the sink's streaming thread: that thread
// alone moves the write position.
double deviceFillMs(GstAudioBaseSink *sink)
{
    GstAudioRingBuffer *ring = sink->ringbuffer;
    if (!ring || !gst_audio_ring_buffer_is_acquired(ring) || !sink->provided_clock)
        return -1;
    const int rate = GST_AUDIO_INFO_RATE(&ring->spec.info);
    const guint64 written = sink->next_sample;
    if (rate <= 0 || written == guint64(-1))
        return -1;
    // The device's own position: what has been heard so far.
    const GstClockTime heard = gst_audio_clock_get_time(GST_AUDIO_CLOCK(sink->provided_clock));
    if (heard == GST_CLOCK_TIME_NONE)
        return -1;
    return double(written) * 1000.0 / rate - double(heard) / 1e6;
}

// Only 16-bit sound (the mix's format) is judged; anything else is kept.
bool isQuiet(GstPad *pad, GstBuffer *buffer)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstAudioInfo info;
    const bool known = caps && gst_audio_info_from_caps(&info, caps) && GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_S16;
    if (caps)
        gst_caps_unref(caps);
    if (!known)
        return false;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    const bool quiet = !anySampleAbove(map, PlayoutMixer::kQuietPeak);
    gst_buffer_unmap(buffer, &map);
    return quiet;
}

} // namespace

struct OutputBacklog::State {
    GstElement *queue;
    bool hasLevel = false; // a queue; anything else holds nothing to trim
    std::mutex deviceLock;
    GstElement *output = nullptr;       // a reference
    GstAudioBaseSink *device = nullptr; // in it, once it has one; a reference
    // Only the queue's streaming thread touches these.
    int seen = 0;
    double lowest = 0;
    // Read from anywhere.
    std::atomic<double> queuedMs{0};
    std::atomic<double> deviceMs{-1};
    std::atomic<quint64> trimmed{0};

    ~State() { setOutput(nullptr); }

    void setOutput(GstElement *next)
    {
        std::lock_guard lock(deviceLock);
        if (device)
            gst_object_unref(device);
        if (output)
            gst_object_unref(output);
        output = next ? GST_ELEMENT(gst_object_ref(next)) : nullptr;
        device = nullptr;
        seen = 0;
    }

    GstAudioBaseSink *currentDevice()
    {
        std::lock_guard lock(deviceLock);
        // A bin such as autoaudiosink makes its sink only once it starts.
        if (!device)
            device = audioSinkIn(output);
        return device ? GST_AUDIO_BASE_SINK(gst_object_ref(device)) : nullptr;
    }

    GstPadProbeReturn passing(GstPad *pad, GstBuffer *buffer)
    {
        guint64 queuedNs = 0;
        if (hasLevel)
            g_object_get(queue, "current-level-time", &queuedNs, nullptr);
        const double queued = double(queuedNs) / 1e6;
        queuedMs = queued;
        lowest = seen == 0 ? queued : std::min(lowest, queued);
        if (++seen < kWindowBuffers)
            return GST_PAD_PROBE_OK;
        // Only for figures: read once a window, not with every buffer.
        if (seen == kWindowBuffers) {
            if (GstAudioBaseSink *sink = currentDevice()) {
                const double fill = deviceFillMs(sink);
                gst_object_unref(sink);
                // Before the device starts, or not a position to trust.
                deviceMs = fill >= 0 && fill < 1000 ? fill : -1;
            }
        }
        // Leaving out this buffer takes its length off everything behind it.
        const double length = GST_BUFFER_DURATION_IS_VALID(buffer) ? double(GST_BUFFER_DURATION(buffer)) / 1e6 : 10;
        if (lowest < length) {
            seen = 0;
            return GST_PAD_PROBE_OK;
        }
        if (!isQuiet(pad, buffer)) // waits for a pause, still watching the level
            return GST_PAD_PROBE_OK;
        // Quiet buffers in a row go until nothing stands in the queue.
        lowest -= length;
        ++trimmed;
        return GST_PAD_PROBE_DROP;
    }
};

OutputBacklog::OutputBacklog(GstElement *queue)
    : m_queue(GST_ELEMENT(gst_object_ref(queue))), m_state(std::make_shared<State>())
{
    m_state->queue = m_queue;
    m_state->hasLevel = g_object_class_find_property(G_OBJECT_GET_CLASS(queue), "current-level-time") != nullptr;
    GstPad *source = gst_element_get_static_pad(queue, "src");
    m_probe = gst_pad_add_probe(
        source, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            return (*static_cast<std::shared_ptr<State> *>(data))->passing(pad, GST_PAD_PROBE_INFO_BUFFER(info));
        },
        new std::shared_ptr<State>(m_state), [](gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); });
    gst_object_unref(source);
}

OutputBacklog::~OutputBacklog()
{
    GstPad *source = gst_element_get_static_pad(m_queue, "src");
    gst_pad_remove_probe(source, m_probe);
    gst_object_unref(source);
    gst_object_unref(m_queue);
}

void OutputBacklog::setDevice(GstElement *output)
{
    m_state->setOutput(output);
}

OutputBacklog::Reading OutputBacklog::reading() const
{
    return {m_state->queuedMs, m_state->deviceMs, m_state->trimmed};
}

} // namespace media::lk
