// The microphone's voice processing with the real webrtcdsp: whatever a
// device's period, its sound comes out whole, 10 ms at a time. Fed as fast
// as it goes; no device and no call.
#include "MediaPipeline.h"
#include "VoiceProcessing.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

using namespace media::lk;

namespace {

constexpr int kRate = 48000;

GstBuffer *piece(const std::vector<gint16> &samples, gint64 first)
{
    const gsize bytes = samples.size() * sizeof(gint16);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(guint64(first), GST_SECOND, kRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, kRate);
    return buffer;
}

} // namespace

class TestVoiceProcessing : public QObject {
    Q_OBJECT
private slots:
    void soundComesOutWholeWhateverTheDevicePeriod_data()
    {
        QTest::addColumn<int>("pieceSamples");
        QTest::newRow("3 ms (WASAPI in low-latency mode)") << 144;
        QTest::newRow("5 ms") << 240;
        QTest::newRow("7 ms, across frames") << 333;
        QTest::newRow("10 ms") << 480;
        QTest::newRow("20 ms") << 960;
    }

    void soundComesOutWholeWhateverTheDevicePeriod()
    {
        QFETCH(int, pieceSamples);
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
        GError *error = nullptr;
        // The echo canceller's probe, hearing silence from the speakers.
        GstElement *pipeline = gst_parse_launch(
            "appsrc name=played format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
            "webrtcechoprobe name=test-probe ! fakesink sync=false",
            &error);
        QVERIFY2(pipeline && !error, error ? error->message : "");
        GstElement *spoken = gst_element_factory_make("appsrc", nullptr);
        GstCaps *caps = gst_caps_from_string(voiceProcessingCaps);
        g_object_set(spoken, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        GstElement *processing = makeVoiceProcessing(QStringLiteral("test-probe"), CaptureSettings{});
        GstElement *out = gst_element_factory_make("appsink", nullptr);
        g_object_set(out, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), spoken, processing, out, nullptr);
        QVERIFY(gst_element_link_many(spoken, processing, out, nullptr));
        GstElement *played = gst_bin_get_by_name(GST_BIN(pipeline), "played");
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);

        // A second of a tone, in pieces of the device's period.
        std::vector<gint16> samples;
        for (gint64 at = 0; at < kRate; at += pieceSamples) {
            samples.clear();
            for (gint64 n = at; n < std::min<gint64>(at + pieceSamples, kRate); ++n)
                samples.push_back(gint16(8000 * std::sin(2 * std::numbers::pi * 440 * double(n) / kRate)));
            gst_app_src_push_buffer(GST_APP_SRC(spoken), piece(samples, at));
            gst_app_src_push_buffer(GST_APP_SRC(played), piece(std::vector<gint16>(samples.size() * 2, 0), at));
        }
        gst_app_src_end_of_stream(GST_APP_SRC(spoken));
        gst_app_src_end_of_stream(GST_APP_SRC(played));

        std::vector<gint16> heard;
        bool whole = true;
        while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                whole = whole && map.size == kRate / 100 * sizeof(gint16);
                const auto *begin = reinterpret_cast<const gint16 *>(map.data);
                heard.insert(heard.end(), begin, begin + map.size / sizeof(gint16));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(played);
        gst_object_unref(pipeline);

        QVERIFY(whole);
        QCOMPARE(int(heard.size()), kRate); // every frame, none held back
        int peak = 0;
        for (size_t i = heard.size() / 2; i < heard.size(); ++i)
            peak = std::max(peak, std::abs(int(heard[i])));
        QVERIFY2(peak > 2000, qPrintable(QStringLiteral("peak %1").arg(peak))); // the tone, not silence
    }
};

QTEST_GUILESS_MAIN(TestVoiceProcessing)
#include "tst_voice_processing.moc"
