#include "platform/screens/ScreenCapture.h"
#include "platform/screens/ScreenSources.h"

#include "TaskRunner.h"
#include "TestWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace {

const QString kTitle = QStringLiteral("Тестове вікно");

// A capture bin played into an appsink, with the pictures it gave.
class CaptureRun {
public:
    explicit CaptureRun(ScreenCapture &capture)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
        m_sink = gst_element_factory_make("appsink", nullptr);
        GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
        g_object_set(m_sink, "caps", caps, "sync", FALSE, nullptr);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(m_pipeline), capture.element(), convert, m_sink, nullptr);
        gst_element_link_many(capture.element(), convert, m_sink, nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~CaptureRun()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }

    // Takes what has arrived; true once the stream has ended.
    bool drain()
    {
        while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0)) {
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstVideoInfoLike info = infoOf(gst_sample_get_caps(sample));
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                last = QImage(map.data, info.width, info.height, info.width * 4, QImage::Format_RGB32).copy();
                gst_buffer_unmap(buffer, &map);
            }
            timestamps.append(GST_BUFFER_PTS(buffer));
            if (frames++ == 0)
                sinceFirst.start();
            gst_sample_unref(sample);
        }
        // Popping with a filter drops whatever else is queued: one pop for both.
        while (GstMessage *message = popMessage(GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *e = nullptr;
                gst_message_parse_error(message, &e, nullptr);
                failure = QString::fromUtf8(e->message);
                g_error_free(e);
            } else {
                ended = true;
            }
            gst_message_unref(message);
        }
        return ended;
    }

    QSize negotiatedSize() const { return last.size(); }

    int frames = 0;
    QElapsedTimer sinceFirst;
    QList<GstClockTime> timestamps;
    QImage last;
    bool ended = false;
    QString failure;

private:
    struct GstVideoInfoLike {
        int width = 0;
        int height = 0;
    };
    static GstVideoInfoLike infoOf(GstCaps *caps)
    {
        GstVideoInfoLike info;
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &info.width);
        gst_structure_get_int(s, "height", &info.height);
        return info;
    }
    GstMessage *popMessage(GstMessageType type)
    {
        GstBus *bus = gst_element_get_bus(m_pipeline);
        GstMessage *message = gst_bus_pop_filtered(bus, type);
        gst_object_unref(bus);
        return message;
    }

    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
};

std::optional<DesktopSource> findSource(const QList<DesktopSource> &sources, auto predicate)
{
    for (const DesktopSource &s : sources)
        if (predicate(s))
            return s;
    return std::nullopt;
}

} // namespace

// Screens and windows of a real X server: the listing, the previews and the
// capture bins, against a red-and-blue window of another process.
class TestScreenSources : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenSources> m_sources;

    std::optional<DesktopSource> waitForWindow(const QString &title)
    {
        std::optional<DesktopSource> found;
        (void)QTest::qWaitFor(
            [&] {
                found = findSource(m_sources->list(), [&](const DesktopSource &s) { return s.name == title; });
                return found.has_value();
            },
            20000);
        return found;
    }

    // Waits until the window's picture is on the screen (it is painted after
    // it is mapped).
    bool waitForPicture(const DesktopSource &window)
    {
        return QTest::qWaitFor(
            [&] {
                const QImage picture = m_sources->thumbnails({window}, 320).value(window.id);
                return !picture.isNull() && isRed(picture.pixel(40, 40)) && isBlue(picture.pixel(280, 40));
            },
            20000);
    }

    std::unique_ptr<ScreenCapture> capture(const QString &id)
    {
        Outcome<std::unique_ptr<ScreenCapture>> outcome = runTask(m_sources->capture(id));
        if (!outcome.ok() || !outcome.value)
            return nullptr;
        return std::move(*outcome.value);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        gst_init(nullptr, nullptr);
        m_sources = ScreenSources::forThisDesktop();
    }

    // The screen, the other process's window with its title as written (not
    // Latin-1), and none of this program's own windows.
    void listsTheScreenAndOtherProgramsWindows()
    {
        QRasterWindow own;
        own.setTitle(QStringLiteral("Своє вікно"));
        own.setGeometry(500, 400, 200, 100);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        TestWindow window(kTitle);
        QVERIFY(window.started());

        const std::optional<DesktopSource> listed = waitForWindow(kTitle);
        QVERIFY(listed);
        QVERIFY(listed->window);
        QCOMPARE(listed->geometry, TestWindow::kGeometry);

        const QList<DesktopSource> all = m_sources->list();
        const auto screens = std::count_if(all.begin(), all.end(), [](const DesktopSource &s) { return !s.window; });
        QCOMPARE(screens, 1);
        QCOMPARE(all.first().geometry, QRect(0, 0, 1280, 720));
        QVERIFY(!all.first().window);
        QVERIFY(!findSource(all, [](const DesktopSource &s) { return s.name == QStringLiteral("Своє вікно"); }));
    }

    // Small previews of both, in the window's colours: the window's own
    // halves, and the window in its place on the screen's picture.
    void thumbnailsShowTheirPictures()
    {
        TestWindow window(kTitle);
        QVERIFY(window.started());
        const std::optional<DesktopSource> listed = waitForWindow(kTitle);
        QVERIFY(listed);
        QVERIFY(waitForPicture(*listed));

        const DesktopSource screen = m_sources->list().first();
        const QHash<QString, QImage> pictures = m_sources->thumbnails({screen, *listed}, 320);
        const QImage ofWindow = pictures.value(listed->id);
        QCOMPARE(ofWindow.size(), QSize(320, 200));
        QVERIFY(isRed(ofWindow.pixel(10, 100)));
        QVERIFY(isBlue(ofWindow.pixel(310, 100)));

        const QImage ofScreen = pictures.value(screen.id);
        QCOMPARE(ofScreen.size(), QSize(320, 180));
        // The window sits at (100, 80) on the screen, a quarter as large here.
        QVERIFY(isRed(ofScreen.pixel(25 + 15, 20 + 25)));
        QVERIFY(isBlue(ofScreen.pixel(25 + 65, 20 + 25)));
        QVERIFY(!isRed(ofScreen.pixel(300, 160)) && !isBlue(ofScreen.pixel(300, 160)));
    }

    void captureGivesTheSourcesPicture_data()
    {
        QTest::addColumn<bool>("ofWindow");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("windowArea"); // where the window shows in the picture
        QTest::newRow("window") << true << TestWindow::kGeometry.size() << QRect(QPoint(), TestWindow::kGeometry.size());
        QTest::newRow("screen") << false << QSize(1280, 720) << TestWindow::kGeometry;
    }

    // 15 pictures a second at the source's size: all of the window and
    // nothing else for a window, the whole screen for a screen.
    void captureGivesTheSourcesPicture()
    {
        QFETCH(bool, ofWindow);
        QFETCH(QSize, size);
        QFETCH(QRect, windowArea);
        TestWindow window(kTitle);
        QVERIFY(window.started());
        const std::optional<DesktopSource> listed = waitForWindow(kTitle);
        QVERIFY(listed);
        QVERIFY(waitForPicture(*listed));

        const QString id = ofWindow ? listed->id : m_sources->list().first().id;
        std::unique_ptr<ScreenCapture> capture = this->capture(id);
        QVERIFY(capture);
        QCOMPARE(capture->outputSize(), size);
        CaptureRun run(*capture);
        QVERIFY(QTest::qWaitFor([&] { run.drain(); return run.frames > 0 && run.sinceFirst.elapsed() >= 3000; }, 30000));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(!run.ended);

        const QImage picture = run.last;
        QCOMPARE(picture.size(), size);
        // Whole-window halves, edges included; for a window nothing around it.
        const QRect left = windowArea.adjusted(4, 4, -windowArea.width() / 2 - 4, -4);
        const QRect right = windowArea.adjusted(windowArea.width() / 2 + 4, 4, -4, -4);
        for (const QPoint p : {left.topLeft(), left.bottomLeft(), left.center(), left.topRight()})
            QVERIFY2(isRed(picture.pixel(p)), qPrintable(QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y())));
        for (const QPoint p : {right.topRight(), right.bottomRight(), right.center(), right.bottomLeft()})
            QVERIFY2(isBlue(picture.pixel(p)), qPrintable(QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y())));
        if (!ofWindow) {
            const QRgb outside = picture.pixel(1000, 600);
            QVERIFY(!isRed(outside) && !isBlue(outside));
        }

        // At most 15 a second, both by the clock and by the timestamps.
        const double seconds = run.sinceFirst.elapsed() / 1000.0;
        QVERIFY2(run.frames <= 15 * seconds + 2, qPrintable(QString::number(run.frames / seconds)));
        QVERIFY(run.timestamps.size() >= 2);
        for (int i = 1; i < run.timestamps.size(); ++i)
            QVERIFY(run.timestamps[i] - run.timestamps[i - 1] >= GST_SECOND / 15 - GST_MSECOND);
    }

    // The window closes while it is shared: the capture says so once and
    // ends its stream; it does not go on sending the last picture.
    void closingTheWindowEndsTheCapture()
    {
        TestWindow window(kTitle);
        QVERIFY(window.started());
        const std::optional<DesktopSource> listed = waitForWindow(kTitle);
        QVERIFY(listed);
        QVERIFY(waitForPicture(*listed));
        std::unique_ptr<ScreenCapture> capture = this->capture(listed->id);
        QVERIFY(capture);
        QSignalSpy ended(capture.get(), &ScreenCapture::ended);
        CaptureRun run(*capture);
        QVERIFY(QTest::qWaitFor([&] { run.drain(); return run.frames > 0; }, 20000));

        window.close();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        QCOMPARE(ended.first().first().toString(), QStringLiteral("Вікно, яке транслювалося, закрито."));
        QVERIFY(QTest::qWaitFor([&] { return run.drain(); }, 20000));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(capture->isEnded());
        QVERIFY(window.finished(10000));
        QCOMPARE(ended.size(), 1);
    }

    // Minimised (unmapped, with no window manager) while shared: ximagesrc
    // gets BadMatch, which Qt's X error handler swallows, and goes on
    // sending the last picture; nothing ends the capture, and once the
    // window is back its live picture flows again.
    void hiddenWindowKeepsTheCapture()
    {
        TestWindow window(kTitle);
        QVERIFY(window.started());
        const std::optional<DesktopSource> listed = waitForWindow(kTitle);
        QVERIFY(listed);
        QVERIFY(waitForPicture(*listed));
        std::unique_ptr<ScreenCapture> capture = this->capture(listed->id);
        QVERIFY(capture);
        QSignalSpy ended(capture.get(), &ScreenCapture::ended);
        CaptureRun run(*capture);
        QVERIFY(QTest::qWaitFor([&] { run.drain(); return run.frames > 0; }, 20000));
        const QPoint left(40, 100);

        window.hide();
        // Unmapped once the listing (viewable windows only) leaves it out.
        QTRY_VERIFY_WITH_TIMEOUT(!m_sources->list().contains(*listed), 20000);
        const int hiddenAt = run.frames;
        QVERIFY2(QTest::qWaitFor([&] { run.drain(); return run.frames >= hiddenAt + 30; }, 20000),
                 qPrintable(QStringLiteral("%1 frames while hidden").arg(run.frames - hiddenAt)));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(!run.ended);
        QCOMPARE(ended.size(), 0);
        QVERIFY(isRed(run.last.pixel(left))); // the picture from before

        window.swap();
        window.show();
        QVERIFY(QTest::qWaitFor([&] { run.drain(); return isBlue(run.last.pixel(left)); }, 20000));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY(!run.ended);
        QCOMPARE(ended.size(), 0);
    }

    void outputSize_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("small, kept") << QSize(320, 200) << QSize(320, 200);
        QTest::newRow("odd, made even") << QSize(1001, 701) << QSize(1000, 700);
        QTest::newRow("4K, halved") << QSize(3840, 2160) << QSize(1920, 1080);
        QTest::newRow("1440p, to 1080p") << QSize(2560, 1440) << QSize(1920, 1080);
        QTest::newRow("wide, by its width") << QSize(5000, 1000) << QSize(1920, 384);
        QTest::newRow("tall, by its height") << QSize(1000, 3000) << QSize(360, 1080);
        QTest::newRow("unknown") << QSize() << QSize(1920, 1080);
    }

    // Never above 1920x1080, never scaled up, always even.
    void outputSize()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, sent);
        QCOMPARE(ScreenCapture::outputSizeFor(source), sent);
    }

    // A window that is gone before the share starts fails with a sentence.
    void aClosedWindowCannotBeCaptured()
    {
        std::optional<DesktopSource> listed;
        {
            TestWindow window(kTitle);
            QVERIFY(window.started());
            listed = waitForWindow(kTitle);
            QVERIFY(listed);
            window.close();
            QVERIFY(window.finished(10000));
        }
        const Outcome<std::unique_ptr<ScreenCapture>> outcome = runTask(m_sources->capture(listed->id));
        QCOMPARE(failureTextOf(outcome.failure), QStringLiteral("Це вікно вже закрито."));
        const Outcome<std::unique_ptr<ScreenCapture>> noScreen = runTask(m_sources->capture(QStringLiteral("screen:none")));
        QCOMPARE(failureTextOf(noScreen.failure), QStringLiteral("Цей екран більше недоступний."));
    }
};

QTEST_MAIN(TestScreenSources)
#include "tst_screensources.moc"
