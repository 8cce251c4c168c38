#include "ProcessingDelay.h"

#include "MediaPipeline.h"
#include "VoiceProcessing.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

double processingDelayMs(const media::lk::CaptureSettings &capture)
{
    gst_init(nullptr, nullptr);
    constexpr int rate = 48000, block = rate / 100, blocks = 200;
    constexpr long onset = rate + 230; // a second of silence, then mid-block
    // The echo canceller's probe, hearing silence from the speakers.
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "appsrc name=far format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
        "webrtcechoprobe name=delayprobe ! fakesink sync=false",
        &error);
    if (!pipeline || error) {
        g_clear_error(&error);
        return -1;
    }
    GstElement *far = gst_bin_get_by_name(GST_BIN(pipeline), "far");
    GstElement *near = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_from_string(media::lk::voiceProcessingCaps);
    g_object_set(near, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    GstElement *processing = media::lk::makeVoiceProcessing(QStringLiteral("delayprobe"), capture);
    GstElement *out = gst_element_factory_make("appsink", nullptr);
    g_object_set(out, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), near, processing, out, nullptr);
    gst_element_link_many(near, processing, out, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int b = 0; b < blocks; ++b) {
        GstBuffer *spoken = gst_buffer_new_allocate(nullptr, block * sizeof(gint16), nullptr);
        GstBuffer *played = gst_buffer_new_allocate(nullptr, block * 2 * sizeof(gint16), nullptr);
        gst_buffer_memset(played, 0, 0, block * 2 * sizeof(gint16));
        GstMapInfo map;
        gst_buffer_map(spoken, &map, GST_MAP_WRITE);
        auto *samples = reinterpret_cast<gint16 *>(map.data);
        for (int i = 0; i < block; ++i) {
            const long n = long(b) * block + i - onset;
            samples[i] = n < 0 ? 0 : gint16(9830 * std::sin(2 * std::numbers::pi * 880 * double(n) / rate));
        }
        gst_buffer_unmap(spoken, &map);
        GST_BUFFER_PTS(spoken) = GST_BUFFER_PTS(played) = gst_util_uint64_scale(guint64(b) * block, GST_SECOND, rate);
        GST_BUFFER_DURATION(spoken) = GST_BUFFER_DURATION(played) = 10 * GST_MSECOND;
        gst_app_src_push_buffer(GST_APP_SRC(far), played);
        gst_app_src_push_buffer(GST_APP_SRC(near), spoken);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(far));
    gst_app_src_end_of_stream(GST_APP_SRC(near));
    std::vector<gint16> heard;
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *begin = reinterpret_cast<const gint16 *>(map.data);
            heard.insert(heard.end(), begin, begin + map.size / sizeof(gint16));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(far);
    gst_object_unref(pipeline);
    // The first sample as loud as the voice tests' onsets (-26 dBFS). Any
    // sample before the tone's start would be the processing's own noise.
    for (size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(int(heard[i])) > 1600)
            return long(i) < onset ? -1 : double(long(i) - onset) * 1000.0 / rate;
    }
    return -1;
}
