// What the playout tuner counts as sound that reached the mixer too late,
// on a real mixer: a stream's start is not the network's jitter, sound that
// keeps coming late is. Lateness here is made, not waited for: each buffer
// of the joining stream is stamped 100 ms in the past, so a busy machine can
// only add to it.
#include "GstUtil.h"
#include "PlayoutTuner.h"

#include <gst/gst.h>

#include <QTest>

#include <atomic>

using media::lk::makeElement;
using media::lk::PlayoutTuner;

class TestPlayoutTuner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(media::lk::initGStreamer()); }

    void aStreamsStartIsNotCountedLate()
    {
        // As in a call: live silence keeps the mixer running.
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(
            "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! audio/x-raw,format=S16LE,rate=48000,channels=1"
            " ! audiomixer name=mixer ! fakesink sync=true",
            &error);
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        GstElement *mixer = gst_bin_get_by_name(GST_BIN(pipeline), "mixer");
        PlayoutTuner tuner(pipeline, mixer);
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);

        // A stream joins, and every buffer of it is late.
        constexpr int buffers = 60;
        GstElement *joining = makeElement("audiotestsrc");
        g_object_set(joining, "is-live", TRUE, "samplesperbuffer", 480, "num-buffers", buffers, nullptr);
        GstElement *caps = makeElement("capsfilter");
        QVERIFY(joining && caps);
        GstCaps *format = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1");
        g_object_set(caps, "caps", format, nullptr);
        gst_caps_unref(format);
        gst_bin_add_many(GST_BIN(pipeline), joining, caps, nullptr);
        QVERIFY(gst_element_link(joining, caps));
        std::atomic<int> passed{0};
        GstPad *out = gst_element_get_static_pad(caps, "src");
        gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
                GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                if (GST_BUFFER_PTS(buffer) >= 100 * GST_MSECOND)
                    GST_BUFFER_PTS(buffer) -= 100 * GST_MSECOND;
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                ++*static_cast<std::atomic<int> *>(data);
                return GST_PAD_PROBE_OK;
            },
            &passed, nullptr);
        GstPad *mixerPad = gst_element_request_pad_simple(mixer, "sink_%u");
        QCOMPARE(gst_pad_link(out, mixerPad), GST_PAD_LINK_OK);
        gst_object_unref(out);
        tuner.watch(mixerPad);
        gst_element_sync_state_with_parent(caps);
        gst_element_sync_state_with_parent(joining);

        // All of it is counted but its first quarter of a second.
        QTRY_COMPARE_WITH_TIMEOUT(passed.load(), buffers, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tuner.reading().lateAtMixer, quint64(buffers - 25), 10000);

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_element_release_request_pad(mixer, mixerPad);
        gst_object_unref(mixerPad);
        gst_object_unref(mixer);
        gst_object_unref(pipeline);
    }
};

QTEST_GUILESS_MAIN(TestPlayoutTuner)
#include "tst_playout_tuner.moc"
