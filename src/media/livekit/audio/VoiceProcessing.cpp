#include "audio/VoiceProcessing.h"

#include "rtc/GstUtil.h"
#include "audio/MicrophoneSettings.h"

namespace media::lk {

GstElement *makeVoiceProcessing(const QString &probeName, const CaptureSettings &capture)
{
    // webrtcdsp works on 10 ms frames, yet given shorter pieces it passes on
    // nothing at all (GStreamer 1.22), and devices with short periods hand
    // over just that: WASAPI in low-latency mode, PipeWire at small quanta.
    // The microphone would be silent. So whole frames go in, each as soon
    // as it is whole.
    GstElement *frames = need("audiobuffersplit");
    gst_util_set_object_arg(G_OBJECT(frames), "output-buffer-duration", "1/100");
    GstElement *dsp = need("webrtcdsp");
    g_object_set(dsp, "probe", probeName.toUtf8().constData(), "echo-cancel", gboolean(capture.echoCancellation),
                 "noise-suppression", gboolean(capture.noiseSuppression), "gain-control",
                 gboolean(capture.autoGainControl), "high-pass-filter", gboolean(capture.highPassFilter), nullptr);
    GstElement *bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), frames, dsp, nullptr);
    gst_element_link(frames, dsp);
    GstPad *in = gst_element_get_static_pad(frames, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);
    GstPad *out = gst_element_get_static_pad(dsp, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    return bin;
}

} // namespace media::lk
