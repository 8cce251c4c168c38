// Two copies of the whole app on one X server in one voice call, with real
// media: olena joins "Загальна", turns on a test camera and shares another
// program's window through the screen-source dialog; taras joins and sees
// both. Saves PNGs of both windows, of the dialog and of taras's
// full-window page of the share. Not a test; run it through
// scripts/two-apps-screenshots.sh (a network namespace, a LiveKit server,
// Xvfb). PNGs go to the directory given as the first argument, else
// $QUILLMERE_SCREENSHOTS_DIR, else /tmp/two-apps.
//
// Each copy is this program again ("--app <x> <y>"), driven by lines on its
// input; it answers "done <command> …" or "failed <command> <why>":
//   join             opens "Загальна" and joins its voice channel
//   camera           turns the camera on
//   share <id> [png] shares that window through the dialog (a shot of the
//                    dialog with it selected first, when a file is given)
//   tiles <n>        waits for n video tiles in the strip, each showing a
//                    picture; answers with their kinds in order
//   page <n>         opens tile n (from 1) on the full-window video page
//   shot <png>       saves the window
//   quit             leaves the call and ends
#include "AppProcess.h"
#include "LiveKitRig.h"

#include "DevServer.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "call/Call.h"
#include "platform/screens/ScreenSources.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr QSize kWindowSize{1300, 820};
// The shared window, below the two apps so that nothing covers it.
constexpr QRect kSharedGeometry{40, 860, 640, 380};
const QString kSharedTitle = QStringLiteral("Макет головного екрана");

// ---- a copy of the app

// True when the item and everything above it have finished fading and
// scaling in (popups open with a transition).
bool settled(const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (item->opacity() != 1.0 || item->scale() != 1.0)
            return false;
    return true;
}

QQuickItem *descendant(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = descendant(child, name))
            return found;
    }
    return nullptr;
}

class Copy {
public:
    explicit Copy(AppWindow &app) : m_app(app)
    {
        QObject::connect(m_app.home(), &HomePageState::notice, m_app.window(),
                         [this](const QString &text) { m_notice = text; });
    }

    // One command; the answer's words after "done <command>", or throws
    // with the reason.
    QByteArray run(const QList<QByteArray> &words)
    {
        const QByteArray command = words.value(0);
        if (command == "join")
            return join();
        if (command == "camera")
            return camera();
        if (command == "share")
            return share(QString::fromUtf8(words.value(1)), QString::fromUtf8(words.value(2)));
        if (command == "tiles")
            return tiles(words.value(1).toInt());
        if (command == "page")
            return page(words.value(1).toInt());
        if (command == "shot")
            return shot(QString::fromUtf8(words.value(1)));
        throw std::runtime_error("no such command");
    }

private:
    HomePageState &home() const { return *m_app.home(); }
    Call &call() const { return *m_app.state().call(); }

    void waitFor(const std::function<bool()> &condition, int ms, const char *what)
    {
        if (!QTest::qWaitFor(condition, ms))
            throw std::runtime_error(std::string(what)
                                     + (m_notice.isEmpty() ? std::string() : " (" + m_notice.toStdString() + ")"));
    }

    // Clicks the item until `done` holds: a click during an opening
    // transition may be lost.
    void clickUntil(const QString &name, const std::function<bool(QQuickItem *)> &done, const char *what)
    {
        waitFor([&] {
            QQuickItem *target = m_app.item(name);
            if (!target || !settled(target))
                return false;
            if (done(target))
                return true;
            m_app.click(target);
            return false;
        }, 30000, what);
    }

    QByteArray join()
    {
        home().openRoom(QStringLiteral("general"));
        waitFor([&] { return !m_app.state().session()->loadingRoom(); }, 30000, "the room did not open");
        home().joinSelected();
        waitFor([&] { return call().connected() && !home().mediaBusy(); }, 90000, "the call did not connect");
        return {};
    }

    QByteArray camera()
    {
        home().toggleCamera();
        waitFor([&] { return call().camera() && !home().mediaBusy(); }, 60000, "the camera did not start");
        return {};
    }

    // The real path of the call bar's screen button: our dialog, its
    // windows tab, the window's tile, "Транслювати".
    QByteArray share(const QString &sourceId, const QString &dialogShot)
    {
        home().shareScreen(m_app.window());
        waitFor([&] { return m_app.item(QStringLiteral("screen-dialog-share")) != nullptr; }, 30000,
                "the screen-source dialog did not open");
        clickUntil(QStringLiteral("screen-tab-windows"), [](QQuickItem *tab) { return tab->property("checked").toBool(); },
                   "the windows tab did not open");
        const QString tile = QStringLiteral("source-") + sourceId;
        clickUntil(tile, [](QQuickItem *source) { return source->property("highlighted").toBool(); },
                   "the window is not offered");
        if (!dialogShot.isEmpty()) {
            // With its preview, as the user picks it.
            waitFor([&] {
                QQuickItem *thumbnail = m_app.item(QStringLiteral("thumbnail-") + sourceId);
                return thumbnail && thumbnail->property("hasImage").toBool();
            }, 30000, "the window's preview did not come");
            shot(dialogShot);
        }
        waitFor([&] {
            if (call().sharing() && !home().mediaBusy())
                return true;
            QQuickItem *button = m_app.item(QStringLiteral("screen-dialog-share"));
            if (button && settled(button))
                m_app.click(button);
            return false;
        }, 60000, "the share did not start");
        return {};
    }

    QList<QQuickItem *> stripTiles() const
    {
        QList<QQuickItem *> tiles;
        for (QQuickItem *list : m_app.items(QStringLiteral("videoTiles")))
            for (QQuickItem *tile : m_app.items(QStringLiteral("videoTile")))
                if (list->isAncestorOf(tile))
                    tiles.append(tile);
        std::sort(tiles.begin(), tiles.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
        });
        return tiles;
    }

    QByteArray tiles(int count)
    {
        QList<QQuickItem *> shown;
        waitFor([&] {
            shown = stripTiles();
            return shown.size() >= count && std::all_of(shown.begin(), shown.end(), [](QQuickItem *tile) {
                QQuickItem *video = descendant(tile, QStringLiteral("videoTile-video"));
                return video && video->property("hasPicture").toBool();
            });
        }, 120000, "the video tiles did not all show a picture");
        QByteArray kinds;
        for (QQuickItem *tile : shown)
            kinds += tile->property("screen").toBool() ? " screen" : " camera";
        return kinds;
    }

    QByteArray page(int number)
    {
        const QList<QQuickItem *> tiles = stripTiles();
        if (number < 1 || number > tiles.size())
            throw std::runtime_error("no such tile");
        m_app.click(tiles[number - 1]);
        waitFor([&] {
            QQuickItem *video = m_app.item(QStringLiteral("videoPage-video"));
            return video && settled(video) && video->property("hasPicture").toBool();
        }, 60000, "the video page showed no picture");
        return {};
    }

    QByteArray shot(const QString &path)
    {
        QQuickTest::qWaitForPolish(m_app.window(), 10000);
        const QImage image = m_app.window()->grabWindow();
        if (image.isNull() || !image.save(path))
            throw std::runtime_error("could not save " + path.toStdString());
        return {};
    }

    AppWindow &m_app;
    QString m_notice;
};

int runCopy(int argc, char *argv[])
{
    AppWindow::registerPlugins();
    QGuiApplication app(argc, argv);
    AppWindow window(QRect(QPoint(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt()), kWindowSize));
    if (!QTest::qWaitForWindowExposed(window.window(), 30000) || !window.waitForHome(60000))
        failInChild(QStringLiteral("the home screen never showed the chat"));
    Copy copy(window);
    sayToParent("home");
    CommandReader commands([&](const QList<QByteArray> &words) {
        const QByteArray command = words.value(0);
        if (command == "quit") {
            runTask(window.state().call()->leave());
            app.quit();
            return;
        }
        try {
            sayToParent("done " + command + copy.run(words));
        } catch (const std::exception &e) {
            sayToParent("failed " + command + ' ' + QByteArray(e.what()));
        }
    });
    return app.exec();
}

// ---- the parent

// Sends a command and waits for its answer; throws when it failed.
QList<QByteArray> run(AppProcess &copy, const char *who, const QByteArray &line, int timeoutMs = 300000)
{
    const QByteArray command = line.split(' ').value(0);
    copy.send(line);
    const auto answer = copy.next(
        [&](const QList<QByteArray> &words) {
            return (words.value(0) == "done" || words.value(0) == "failed") && words.value(1) == command;
        },
        timeoutMs);
    if (!answer)
        throw std::runtime_error(std::string(who) + ": no answer to \"" + line.toStdString() + "\"");
    if (answer->value(0) == "failed")
        throw std::runtime_error(std::string(who) + ": \"" + line.toStdString() + "\" failed: "
                                 + answer->mid(2).join(' ').toStdString());
    std::printf("%s: %s %s\n", who, line.constData(), answer->mid(2).join(' ').constData());
    std::fflush(stdout);
    return answer->mid(2);
}

QString entryOf(devserver::DevServer &server, const QString &username)
{
    return QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
        .arg(server.baseUrl().toString(), server.issueToken(server.userId(username)));
}

// The shared window's source id, once this desktop lists it.
QString sharedWindowId()
{
    const std::unique_ptr<ScreenSources> sources = ScreenSources::forThisDesktop();
    QString id;
    (void)QTest::qWaitFor([&] {
        for (const DesktopSource &source : sources->list())
            if (source.window && source.name == kSharedTitle)
                id = source.id;
        return !id.isEmpty();
    }, 30000);
    if (id.isEmpty())
        throw std::runtime_error("the window to share did not show");
    return id;
}

void shoot(const QString &dir)
{
    const TestTls tls = TestTls::make();
    rig::PulseAudio pulse;
    rig::LiveKitServer livekit;
    livekit.start();
    devserver::DevServer server;
    server.seedDemoData();
    server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
    if (!server.listen(tls.cert, tls.key))
        throw std::runtime_error("the development server did not start");

    // Another program's window for olena to share.
    QProcess shared;
    shared.start(QStringLiteral(QUILLMERE_TEST_WINDOW),
                 {kSharedTitle, QString::number(kSharedGeometry.x()), QString::number(kSharedGeometry.y()),
                  QString::number(kSharedGeometry.width()), QString::number(kSharedGeometry.height())});
    const QString sharedId = sharedWindowId();

    QTemporaryFile caFile;
    if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
        throw std::runtime_error("cannot write the CA file");
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    // Olena's camera is the moving test camera, from a GStreamer registry
    // of its own so that no stale plugin list is used.
    QTemporaryDir registry;
    QProcessEnvironment olenaEnv =
        AppSettings{caFile.fileName(), entryOf(server, QStringLiteral("olena")), QStringLiteral("mic"),
                    QStringLiteral("speakers"), QStringLiteral("qmtestcam:moving")}
            .environment(base);
    olenaEnv.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(QUILLMERE_TEST_CAMERA_DIR));
    olenaEnv.insert(QStringLiteral("GST_REGISTRY"), registry.filePath(QStringLiteral("registry.bin")));
    const QProcessEnvironment tarasEnv =
        AppSettings{caFile.fileName(), entryOf(server, QStringLiteral("taras")), QStringLiteral("mic2"),
                    QStringLiteral("headset"), {}}
            .environment(base);

    const QString program = QCoreApplication::applicationFilePath();
    AppProcess olena(program, {QStringLiteral("--app"), QStringLiteral("0"), QStringLiteral("0")}, olenaEnv);
    AppProcess taras(program,
                     {QStringLiteral("--app"), QString::number(kWindowSize.width() + 20), QStringLiteral("0")},
                     tarasEnv);
    for (auto [copy, who] : {std::pair{&olena, "olena"}, std::pair{&taras, "taras"}})
        if (!copy->next("home", 120000))
            throw std::runtime_error(std::string(who) + ": the home screen did not come up");

    const auto png = [&](const QString &name) { return (dir + QLatin1Char('/') + name + QStringLiteral(".png")).toUtf8(); };
    run(olena, "olena", "join");
    run(olena, "olena", "camera");
    run(olena, "olena", "share " + sharedId.toUtf8() + ' ' + png(QStringLiteral("olena-share-dialog")));
    run(taras, "taras", "join");
    const QList<QByteArray> kinds = run(taras, "taras", "tiles 2");
    run(olena, "olena", "tiles 2");
    run(olena, "olena", "shot " + png(QStringLiteral("olena-1300")));
    run(taras, "taras", "shot " + png(QStringLiteral("taras-1300")));
    const qsizetype screenTile = kinds.indexOf("screen");
    if (screenTile < 0)
        throw std::runtime_error("taras sees no screen share");
    run(taras, "taras", "page " + QByteArray::number(screenTile + 1));
    run(taras, "taras", "shot " + png(QStringLiteral("taras-1300-screen-page")));
    for (const QString &name : {QStringLiteral("olena-share-dialog"), QStringLiteral("olena-1300"),
                                QStringLiteral("taras-1300"), QStringLiteral("taras-1300-screen-page")})
        std::printf("%s\n", png(name).constData());
    shared.kill();
    shared.waitForFinished(5000);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 3 && qstrcmp(argv[1], "--app") == 0)
        return runCopy(argc, argv);
    // On the X server: the shared window is looked up among its windows.
    QGuiApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUILLMERE_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/two-apps");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    try {
        shoot(QDir(dir).absolutePath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "two_apps_screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
