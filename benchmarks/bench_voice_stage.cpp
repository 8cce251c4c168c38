// The home screen in a busy call: eight others whose speaking flags change
// several times a second, one of them with a camera delivering 30 pictures a
// second. Prints how long each frame takes and the resident memory in the
// call. The media room is the scriptable fake (a real media server cannot
// make eight people talk on cue); the rest is the whole app against an
// in-process development server.
//
//   QT_QPA_PLATFORM=offscreen ./bench_voice_stage [seconds]
#include "FakeMediaRoom.h"
#include "HomeApp.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

#include "ResidentMemory.h"

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

void report(const char *what, const std::vector<double> &times)
{
    const auto over = std::count_if(times.begin(), times.end(), [](double ms) { return ms > 33.0; });
    std::printf("%s: %zu frames; median %.2f ms, p99 %.2f ms, max %.2f ms, over 33 ms: %lld\n", what, times.size(),
                percentile(times, 0.5), percentile(times, 0.99), percentile(times, 1.0), qlonglong(over));
}

// A few camera pictures to cycle through, each a little different, so every
// frame is a new texture upload as with a real camera.
QList<QVideoFrame> cameraFrames()
{
    QList<QVideoFrame> frames;
    for (int i = 0; i < 8; ++i) {
        QImage image(640, 360, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(200 + i * 4, 120, 90));
        QPainter painter(&image);
        painter.setBrush(QColor(240, 200, 120));
        painter.drawEllipse(QPoint(320 + i * 6, 170), 80, 100);
        frames << FakeTrack::frameOf(image);
    }
    return frames;
}

// Sees the window's update request, where a frame starts.
class FrameStartWatch : public QObject {
public:
    explicit FrameStartWatch(std::function<void()> seen) : m_seen(std::move(seen)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            m_seen();
        return false;
    }

private:
    std::function<void()> m_seen;
};

} // namespace

int main(int argc, char *argv[])
{
    // One thread does all of a frame, so "work" is everything a frame costs.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication qapp(argc, argv);
    HomeApp::prepareStyle();
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    const TestTls tls = TestTls::make();
    HomeApp app;
    app.server = std::make_unique<devserver::DevServer>();
    app.server->addRoom(QStringLiteral("general"), QStringLiteral("Загальна"));
    app.server->addUser(QStringLiteral("olena"), QStringLiteral("password-1234"), QStringLiteral("Олена Коваленко"));
    app.server->setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
    auto media = std::make_unique<FakeMediaEngine>();
    FakeMediaEngine *fakeMedia = media.get();
    if (!app.server->listen(tls.cert, tls.key) || !app.open(tls, QStringLiteral("olena"), {1300, 800}, std::move(media))) {
        std::fprintf(stderr, "the home screen did not come up\n");
        return 1;
    }
    const double beforeCall = residentMiB();
    app.home()->openRoom(QStringLiteral("general"));
    if (!QTest::qWaitFor([&] { return !app.session()->loadingRoom(); }, 10000))
        return 1;
    app.home()->joinSelected();
    if (!QTest::qWaitFor([&] { return app.state->call()->connected() && !app.home()->mediaBusy(); }, 10000)) {
        std::fprintf(stderr, "the call did not connect\n");
        return 1;
    }

    FakeMediaRoom *room = fakeMedia->lastRoom();
    const QStringList names{"Тарас Шевчук", "Ірина Бондар", "Максим Ткаченко", "Софія Кравець",
                            "Андрій Мороз",  "Дарина Лисенко", "Богдан Савчук",  "Оксана Руденко"};
    QList<FakeParticipant *> others;
    for (int i = 0; i < names.size(); ++i) {
        FakeParticipant *p = room->addRemote(QStringLiteral("user%1").arg(i), names[i]);
        room->subscribeAudio(p);
        others << p;
    }
    FakeTrack *camera = room->publishVideo(others[1], media::TrackSource::Camera)->fakeTrack;

    // Each one's speaking flag flips every 150-400 ms. A flip's own cost,
    // outside frames, is the model's change and the bindings it wakes.
    std::vector<double> flips;
    QList<QTimer *> talkers;
    for (FakeParticipant *p : others) {
        auto timer = new QTimer(&qapp);
        timer->setInterval(150 + int(QRandomGenerator::global()->bounded(251)));
        QObject::connect(timer, &QTimer::timeout, &qapp, [room, p, &flips] {
            QElapsedTimer took;
            took.start();
            room->setSpeaking(p, !p->speaking);
            flips.push_back(took.nsecsElapsed() / 1e6);
        });
        talkers << timer;
    }
    const QList<QVideoFrame> frames = cameraFrames();
    int next = 0;
    QTimer cameraClock;
    cameraClock.setTimerType(Qt::PreciseTimer);
    cameraClock.setInterval(33);
    QObject::connect(&cameraClock, &QTimer::timeout, &qapp,
                     [&] { camera->deliverFrame(frames[next++ % frames.size()]); });
    for (QTimer *timer : talkers)
        timer->start();
    cameraClock.start();

    if (!QTest::qWaitFor([&] { return !camera->sinks.isEmpty() && app.item(QStringLiteral("videoTile")); }, 10000)) {
        std::fprintf(stderr, "the camera's tile did not appear\n");
        return 1;
    }
    QTest::qWait(2000); // warm up: first uploads, glyph caches

    std::vector<double> whole, work, interval;
    QElapsedTimer clock;
    clock.start();
    qint64 requestStart = -1, frameStart = -1, lastSwap = -1;
    // The frame as a whole starts with the window's update request: polishing
    // (layouts, text) happens before afterAnimating.
    FrameStartWatch watch([&] {
        if (requestStart < 0)
            requestStart = clock.nsecsElapsed();
    });
    app.window->installEventFilter(&watch);
    QObject::connect(app.window, &QQuickWindow::afterAnimating, &qapp, [&] { frameStart = clock.nsecsElapsed(); });
    QObject::connect(app.window, &QQuickWindow::frameSwapped, &qapp, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (requestStart >= 0)
            whole.push_back((now - requestStart) / 1e6);
        if (frameStart >= 0)
            work.push_back((now - frameStart) / 1e6);
        if (lastSwap >= 0)
            interval.push_back((now - lastSwap) / 1e6);
        lastSwap = now;
        frameStart = requestStart = -1;
    });
    flips.clear();
    QTest::qWait(seconds * 1000);
    app.window->removeEventFilter(&watch);
    const double inCall = residentMiB();

    const bool software = app.window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("platform %s, %s renderer, render loop %s, window 1300x800, "
                "%d s, 8 others flipping speaking every 150-400 ms, one camera at 30 pictures/s\n",
                qPrintable(QGuiApplication::platformName()),
                software ? "software" : "hardware", qgetenv("QSG_RENDER_LOOP").constData(),
                seconds);
    report("whole frame (update request to frameSwapped)", whole);
    report("frame work (afterAnimating to frameSwapped)", work);
    report("interval between swaps", interval);
    report("a speaking flip, outside frames", flips);
    std::printf("resident memory: %.1f MiB signed in before the call, %.1f MiB in the call with eight others\n",
                beforeCall, inCall);
    return 0;
}
