// Scrolling the chat of a room with 10,000 messages: how long each frame
// takes while the list moves, and the resident memory with all of them
// loaded. The app signs in to an in-process development server, pages back
// through the whole room, then scrolls the message list from the newest
// message to the oldest, moving it a fixed distance every frame.
//
//   QT_QPA_PLATFORM=offscreen ./bench_chat_scroll
//   xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb ./bench_chat_scroll
#include "HomeApp.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ResidentMemory.h"

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

constexpr int kMessages = 10000;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

QQuickItem *findByName(QQuickItem *root, const char *name)
{
    if (root->objectName() == QLatin1String(name))
        return root;
    for (QQuickItem *child : root->childItems())
        if (auto found = findByName(child, name))
            return found;
    return nullptr;
}

struct Run {
    std::vector<double> work;     // from the start of a frame to its swap
    std::vector<double> interval; // between two swaps
};

// Moves the list by `step` pixels per frame towards its oldest message until
// it gets there (or `maxFrames` have been drawn).
Run scroll(QQuickWindow *window, QQuickItem *list, qreal step, int maxFrames)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    qint64 frameStart = -1, lastSwap = -1;
    bool done = false;
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    QTest::qWait(100);
    const auto onAnimating = QObject::connect(window, &QQuickWindow::afterAnimating, list, [&] {
        frameStart = clock.nsecsElapsed();
        // The oldest end is at the top: contentY falls towards originY.
        const qreal top = list->property("originY").toReal();
        const qreal y = list->property("contentY").toReal();
        if (step > 0 && y - step <= top) {
            list->setProperty("contentY", top);
            done = true;
        } else if (step > 0) {
            list->setProperty("contentY", y - step);
        }
    });
    const auto onSwapped = QObject::connect(window, &QQuickWindow::frameSwapped, list, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (frameStart >= 0)
            run.work.push_back((now - frameStart) / 1e6);
        if (lastSwap >= 0)
            run.interval.push_back((now - lastSwap) / 1e6);
        lastSwap = now;
        window->update(); // keep frames coming
    });
    window->update();
    if (!QTest::qWaitFor([&] { return done || int(run.work.size()) >= maxFrames; }, 120000))
        std::fprintf(stderr, "bench_chat_scroll: the scroll did not finish within two minutes\n");
    QObject::disconnect(onAnimating);
    QObject::disconnect(onSwapped);
    return run;
}

void report(const char *what, const Run &run)
{
    std::printf("%s: %zu frames; frame work median %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "frame interval median %.2f ms, p95 %.2f ms\n",
                what, run.work.size(), percentile(run.work, 0.5), percentile(run.work, 0.95),
                percentile(run.work, 0.99), percentile(run.work, 1.0), percentile(run.interval, 0.5),
                percentile(run.interval, 0.95));
}

} // namespace

int main(int argc, char *argv[])
{
    // One thread does all of a frame, so "work" is everything a frame costs.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication qapp(argc, argv);
    HomeApp::prepareStyle();

    const TestTls tls = TestTls::make();
    HomeApp app;
    app.server = std::make_unique<devserver::DevServer>();
    app.server->addRoom(QStringLiteral("general"), QStringLiteral("Загальна"));
    app.server->addUser(QStringLiteral("olena"), QStringLiteral("password-1234"), QStringLiteral("Олена Коваленко"));
    const QString taras = app.server->addUser(QStringLiteral("taras"), QStringLiteral("password-1234"),
                                              QStringLiteral("Тарас Мельник"));
    const QString olena = app.server->userId(QStringLiteral("olena"));
    for (int i = 1; i <= kMessages; ++i) {
        // Short and long bodies, so rows differ in height as in a real room.
        const QString body = i % 7 == 0
            ? QStringLiteral("Повідомлення %1: довший текст, який переноситься на кілька рядків, бо в ньому "
                             "розповідається про плани на вечір, нові треки в Радіорубці та про те, хто "
                             "приєднається до голосової кімнати після роботи.").arg(i)
            : QStringLiteral("Повідомлення %1").arg(i);
        app.server->postMessage(QStringLiteral("general"), i % 3 ? taras : olena, body);
    }
    if (!app.server->listen(tls.cert, tls.key) || !app.open(tls, QStringLiteral("olena"), {1000, 800})) {
        std::fprintf(stderr, "the home screen did not come up\n");
        return 1;
    }
    QTest::qWait(300);
    const double firstPage = residentMiB();

    QElapsedTimer paging;
    paging.start();
    while (app.session()->hasOlder()) {
        if (runTask(app.session()->loadOlder())) {
            std::fprintf(stderr, "paging back failed\n");
            return 1;
        }
    }
    const double pagingMs = paging.nsecsElapsed() / 1e6;
    QTest::qWait(300);
    if (app.session()->messages().size() != kMessages) {
        std::fprintf(stderr, "only %lld messages loaded\n", qlonglong(app.session()->messages().size()));
        return 1;
    }
    QQuickItem *list = findByName(app.window->contentItem(), "messageList");
    if (!list)
        return 1;

    std::printf("platform: %s, render loop %s, window 1000x800, %d messages\n",
                qPrintable(QGuiApplication::platformName()), qgetenv("QSG_RENDER_LOOP").constData(), kMessages);
    std::printf("paging back through the room (99 pages of 100 over HTTPS): %.0f ms\n", pagingMs);
    report("list at rest (the cost of drawing the window)", scroll(app.window, list, 0, 300));
    report("scroll 40 px per frame (wheel-like)", scroll(app.window, list, 40, 1500));
    report("scroll 2000 px per frame (fling), whole room", scroll(app.window, list, 2000, 100000));
    std::printf("resident memory: %.1f MiB with the first page, %.1f MiB with %d messages loaded and scrolled\n",
                firstPage, residentMiB(), kMessages);
    return 0;
}
