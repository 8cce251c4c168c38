// The output's backlog on a real PulseAudio device: sound that piled up once
// (here while the device started; in a call also when the playout delay
// drops) stands between the mix and the ear for good, unless quiet stretches
// are left out; sound that is not quiet is never cut.
#include "rtc/GstUtil.h"
#include "LiveKitRig.h"
#include "audio/OutputBacklog.h"

#include <gst/gst.h>

#include <QTest>

#include <atomic>
#include <memory>

using media::lk::OutputBacklog;

class TestOutputBacklog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(media::lk::initGStreamer());
        m_pulse = std::make_unique<rig::PulseAudio>();
    }

    void standingSoundIsTrimmedOnlyWhenQuiet_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("trims");
        // (Not digital silence: audiotestsrc flags it a gap, which sinks skip.)
        QTest::newRow("quiet") << 0.001 << true; // -60 dBFS
        QTest::newRow("a tone") << 0.5 << false;
    }

    void standingSoundIsTrimmedOnlyWhenQuiet()
    {
        QFETCH(double, volume);
        QFETCH(bool, trims);
        // Our output's shape: 10 ms buffers, a leaky queue (larger than ours,
        // so that what piles up is plain to see), a device that plays what
        // comes as it comes with a 30 ms buffer.
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(
            QStringLiteral("audiotestsrc is-live=true volume=%1 samplesperbuffer=480 ! "
                           "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
                           "queue name=queue max-size-buffers=0 max-size-bytes=0 max-size-time=60000000 leaky=downstream ! "
                           "pulsesink name=device device=speakers sync=false buffer-time=30000 latency-time=10000")
                .arg(volume)
                .toUtf8()
                .constData(),
            &error);
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        GstElement *queue = gst_bin_get_by_name(GST_BIN(pipeline), "queue");
        GstElement *device = gst_bin_get_by_name(GST_BIN(pipeline), "device");
        // On the system clock, as our calls run: on the device's clock, which
        // stands still while the device starts, the source would catch up in
        // a burst.
        GstClock *clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
        gst_object_unref(clock);
        auto backlog = std::make_unique<OutputBacklog>(queue);
        backlog->setDevice(device);
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        const auto cleanup = qScopeGuard([&] {
            backlog.reset();
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(device);
            gst_object_unref(queue);
            gst_object_unref(pipeline);
        });
        // What piled up while the device started, 50 ms or so, stands in the
        // queue: the device is full and takes sound only at real time.
        if (trims) {
            // The queue is emptied, 10 ms of quiet at a time.
            QTRY_VERIFY_WITH_TIMEOUT(backlog->reading().trimmed >= 3, 30000);
            QTRY_VERIFY2_WITH_TIMEOUT(backlog->reading().queuedMs < 10,
                                      qPrintable(QStringLiteral("%1 ms queued").arg(backlog->reading().queuedMs)),
                                      30000);
            QVERIFY(backlog->reading().deviceMs >= 0); // the device's fill is read
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(backlog->reading().queuedMs >= 40, 15000);
            // Two seconds of sound pass, and all of it is played.
            std::atomic<int> passed{0};
            GstPad *in = gst_element_get_static_pad(device, "sink");
            const gulong counting = gst_pad_add_probe(
                in, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
                    ++*static_cast<std::atomic<int> *>(data);
                    return GST_PAD_PROBE_OK;
                },
                &passed, nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(passed >= 200, 30000);
            gst_pad_remove_probe(in, counting);
            gst_object_unref(in);
            QCOMPARE(backlog->reading().trimmed, quint64(0));
            QVERIFY2(backlog->reading().queuedMs >= 40,
                     qPrintable(QStringLiteral("%1 ms queued").arg(backlog->reading().queuedMs)));
        }
    }

private:
    std::unique_ptr<rig::PulseAudio> m_pulse;
};

QTEST_GUILESS_MAIN(TestOutputBacklog)
#include "tst_output_backlog.moc"
