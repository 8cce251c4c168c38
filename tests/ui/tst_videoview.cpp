// The video view: it hands its sink to the track only while it is shown,
// at its size in device pixels, and lets go when hidden, emptied or gone.
// The track is a fake that records what it is given (a real one needs a
// call; tests/livekit/tst_livekit_video.cpp shows real pictures).
#include "media/MediaRoom.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

class FakeVideoTrack : public media::MediaTrack {
    Q_OBJECT
public:
    media::TrackKind kind() const override { return media::TrackKind::Video; }
    bool isRemote() const override { return true; }
    QCoro::Task<> setVolume(double) override { co_return; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    std::optional<media::AudioCaptureOptions> captureOptions() const override { return std::nullopt; }
    QCoro::Task<> restart(media::AudioCaptureOptions) override { co_return; }
    void attachVideoSink(QVideoSink *sink, QSize size) override { sinks.insert(sink, size); }
    void detachVideoSink(QVideoSink *sink) override { sinks.remove(sink); }

    QHash<QVideoSink *, QSize> sinks;
};

QVideoFrame picture()
{
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_YUV420P));
    frame.map(QVideoFrame::WriteOnly);
    std::memset(frame.bits(0), 128, size_t(frame.mappedBytes(0)));
    frame.unmap();
    return frame;
}

} // namespace

class TestVideoView : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_view;

    QVideoSink *sinkOf(QQuickItem *view) { return view->property("videoSink").value<QVideoSink *>(); }

private slots:
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); }

    void init()
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(400, 300);
        QQmlComponent component(&m_engine);
        component.setData("import Quillmere\nVideoView { width: 200; height: 100 }", QUrl());
        m_view = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(m_view, qPrintable(component.errorString()));
        m_view->setParentItem(m_window->contentItem());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        delete m_view;
        m_window.reset();
    }

    void followsVisibilitySizeAndTrack()
    {
        FakeVideoTrack track;
        QVideoSink *sink = sinkOf(m_view);
        QVERIFY(sink);
        const qreal ratio = m_window->devicePixelRatio();
        m_view->setProperty("track", QVariant::fromValue<QObject *>(&track));
        QCOMPARE(track.sinks.value(sink), QSize(qRound(200 * ratio), qRound(100 * ratio)));

        m_view->setWidth(300);
        QCOMPARE(track.sinks.value(sink), QSize(qRound(300 * ratio), qRound(100 * ratio)));

        // Hidden through a parent, as a closed page hides its content.
        m_window->contentItem()->setVisible(false);
        QVERIFY(track.sinks.isEmpty());
        m_window->contentItem()->setVisible(true);
        QVERIFY(track.sinks.contains(sink));

        m_view->setHeight(0);
        QVERIFY(track.sinks.isEmpty());
        m_view->setHeight(100);
        QVERIFY(track.sinks.contains(sink));

        // Another track: the first lets go.
        FakeVideoTrack other;
        m_view->setProperty("track", QVariant::fromValue<QObject *>(&other));
        QVERIFY(track.sinks.isEmpty());
        QVERIFY(other.sinks.contains(sink));

        delete m_view;
        QVERIFY(other.sinks.isEmpty());
    }

    // A picture takes the placeholder's place; hidden, the view drops it,
    // so showing again never brings back a stale one.
    void pictureUntilHidden()
    {
        FakeVideoTrack track;
        QVideoSink *sink = sinkOf(m_view);
        m_view->setProperty("track", QVariant::fromValue<QObject *>(&track));
        QCOMPARE(m_view->property("hasPicture").toBool(), false);
        sink->setVideoFrame(picture());
        QCOMPARE(m_view->property("hasPicture").toBool(), true);

        m_view->setVisible(false);
        QCOMPARE(m_view->property("hasPicture").toBool(), false);
        QVERIFY(!sink->videoFrame().isValid());
        m_view->setVisible(true);
        QCOMPARE(m_view->property("hasPicture").toBool(), false);
        sink->setVideoFrame(picture());
        QCOMPARE(m_view->property("hasPicture").toBool(), true);
    }

    // A track that ends while shown leaves an empty view, not a crash.
    void trackGoesAway()
    {
        auto track = std::make_unique<FakeVideoTrack>();
        m_view->setProperty("track", QVariant::fromValue<QObject *>(track.get()));
        sinkOf(m_view)->setVideoFrame(picture());
        track.reset();
        QCOMPARE(m_view->property("hasPicture").toBool(), false);
        QVERIFY(!m_view->property("track").value<QObject *>());
    }
};

QTEST_MAIN(TestVideoView)
#include "tst_videoview.moc"
