/*
 * Runs microphone sound through the app's voice processing in a GStreamer pipeline that touches no
 * sound device. The pipeline has two separate branches: stereo silence into an echo probe, and the
 * mono pieces through the processing into an appsink. Everything is queued up front with
 * timestamps counted in samples, both branches are ended, and only then is the output pulled until
 * it runs dry.
 */
#include "OfflineVoiceProcessing.h"

#include "audio/MicrophoneSettings.h"
#include "audio/VoiceProcessing.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace {

constexpr int kRate = 48000;

// `count` is samples per channel and `first` the position in samples since the start. Null
// `samples` gives silence: 480 stereo frames are 480 * 2 * 2 = 1920 zero bytes.
GstBuffer *piece(const qint16 *samples, size_t count, int channels, gint64 first)
{
    const gsize bytes = count * channels * sizeof(qint16);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    if (samples)
        gst_buffer_fill(buffer, 0, samples, bytes);
    else
        gst_buffer_memset(buffer, 0, 0, bytes);
    // Scaled from the running count, so rounding does not add up over pieces; sample 480 lands on
    // exactly 10 ms.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(first), GST_SECOND, kRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(count, GST_SECOND, kRate);
    return buffer;
}

} // namespace

OfflineProcessed processOffline(const media::lk::CaptureSettings &capture, const std::vector<std::vector<qint16>> &pieces)
{
    OfflineProcessed result;
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return result;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "appsrc name=played format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
        "webrtcechoprobe name=offline-probe ! fakesink sync=false",
        &error);
    // The parser can return a partial pipeline together with an error, so either one counts as
    // failure.
    if (!pipeline || error) {
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return result;
    }
    GstElement *spoken = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_from_string(media::lk::voiceProcessingCaps);
    g_object_set(spoken, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    GstElement *processing = media::lk::makeVoiceProcessing(QStringLiteral("offline-probe"), capture);
    GstElement *out = gst_element_factory_make("appsink", nullptr);
    g_object_set(out, "sync", FALSE, nullptr);
    // The bin takes over the three new elements, while the lookup of `played` returns a reference
    // that needs its own unref.
    gst_bin_add_many(GST_BIN(pipeline), spoken, processing, out, nullptr);
    GstElement *played = gst_bin_get_by_name(GST_BIN(pipeline), "played");
    if (!gst_element_link_many(spoken, processing, out, nullptr)
        || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(played);
        gst_object_unref(pipeline);
        return result;
    }
    result.ran = true;

    gint64 at = 0;
    for (const std::vector<qint16> &samples : pieces) {
        // The push takes ownership of the buffer. Both branches get the same length and
        // timestamps, so the silence lines up with the speech.
        gst_app_src_push_buffer(GST_APP_SRC(spoken), piece(samples.data(), samples.size(), 1, at));
        gst_app_src_push_buffer(GST_APP_SRC(played), piece(nullptr, samples.size(), 2, at));
        at += gint64(samples.size());
    }
    // Without the end of stream the pull loop below would wait forever after the last buffer.
    gst_app_src_end_of_stream(GST_APP_SRC(spoken));
    gst_app_src_end_of_stream(GST_APP_SRC(played));

    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // 48000 / 100 * 2 = 960 bytes; one buffer of another size, even the last, clears the
            // flag for good.
            result.wholeFrames = result.wholeFrames && map.size == kRate / 100 * sizeof(qint16);
            const auto *begin = reinterpret_cast<const qint16 *>(map.data);
            result.heard.insert(result.heard.end(), begin, begin + map.size / sizeof(qint16));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(played);
    gst_object_unref(pipeline);
    return result;
}
