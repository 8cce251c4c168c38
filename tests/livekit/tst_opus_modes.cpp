// libopus's lookups of its standard mode reach the program's own answer
// (OpusModeCache.cpp) when GStreamer's Opus elements encode and decode; only
// the first goes on to libopus. Fails when the program stops exporting it.
#include "rtc/GstUtil.h"
#include "audio/OpusModeCache.h"

#include <gst/gst.h>

#include <QTest>

using media::lk::opusModeLookups;

class TestOpusModes : public QObject {
    Q_OBJECT
private slots:
    void answersTheStandardModeItself()
    {
#if !defined(__linux__)
        QSKIP("only on Linux");
#endif
        QVERIFY(media::lk::initGStreamer());
        // One second of 10 ms frames, mono in and stereo out as in a call.
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(
            "audiotestsrc num-buffers=100 samplesperbuffer=480 wave=sine freq=440"
            " ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! opusenc frame-size=10 audio-type=voice"
            " ! rtpopuspay ! rtpopusdepay ! opusdec plc=true ! audio/x-raw,channels=2 ! fakesink",
            &error);
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, true);
        GstBus *bus = gst_element_get_bus(pipeline);
        GstMessage *end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        QVERIFY2(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS, "the pipeline did not run to its end");
        gst_message_unref(end);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);

        const auto lookups = opusModeLookups();
        // Several lookups per frame and stream, all but the first answered here.
        QVERIFY2(lookups.answered >= 200, qPrintable(QString::number(lookups.answered)));
        QCOMPARE(lookups.forwarded, 1);
    }
};

QTEST_GUILESS_MAIN(TestOpusModes)
#include "tst_opus_modes.moc"
