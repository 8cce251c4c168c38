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
#include "CopyDriver.h"
#include "LiveKitRig.h"

#include "DevServer.h"
#include "TestTls.h"

#include "call/Call.h"
#include "platform/screens/ScreenSources.h"
#include "ui/HomePageState.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr QSize kWindowSize{1300, 820};
// The shared window, below the two apps so that nothing covers it.
constexpr QRect kSharedGeometry{40, 860, 640, 380};
const QString kSharedTitle = QStringLiteral("Макет головного екрана");

// ---- a copy of the app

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

class Copy : public CopyDriver {
public:
    using CopyDriver::CopyDriver;

    QByteArray run(const QList<QByteArray> &words) override
    {
        const QByteArray command = words.value(0);
        if (command == "camera")
            return camera();
        if (command == "share")
            return share(QString::fromUtf8(words.value(1)), QString::fromUtf8(words.value(2)));
        if (command == "tiles")
            return tiles(words.value(1).toInt());
        if (command == "page")
            return page(words.value(1).toInt());
        return CopyDriver::run(words);
    }

private:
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
        home().shareScreen(app().window());
        waitFor([&] { return app().item(QStringLiteral("screen-dialog-share")) != nullptr; }, 30000,
                "the screen-source dialog did not open");
        clickUntil(QStringLiteral("screen-tab-windows"), [](QQuickItem *tab) { return tab->property("checked").toBool(); },
                   "the windows tab did not open");
        const QString tile = QStringLiteral("source-") + sourceId;
        clickUntil(tile, [](QQuickItem *source) { return source->property("highlighted").toBool(); },
                   "the window is not offered");
        if (!dialogShot.isEmpty()) {
            // With its preview, as the user picks it.
            waitFor([&] {
                QQuickItem *thumbnail = app().item(QStringLiteral("thumbnail-") + sourceId);
                return thumbnail && thumbnail->property("hasImage").toBool();
            }, 30000, "the window's preview did not come");
            shot(dialogShot);
        }
        waitFor([&] {
            if (call().sharing() && !home().mediaBusy())
                return true;
            QQuickItem *button = app().item(QStringLiteral("screen-dialog-share"));
            if (button && settled(button))
                app().click(button);
            return false;
        }, 60000, "the share did not start");
        return {};
    }

    QList<QQuickItem *> stripTiles() const
    {
        QList<QQuickItem *> tiles;
        for (QQuickItem *list : app().items(QStringLiteral("videoTiles")))
            for (QQuickItem *tile : app().items(QStringLiteral("videoTile")))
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
        app().click(tiles[number - 1]);
        waitFor([&] {
            QQuickItem *video = app().item(QStringLiteral("videoPage-video"));
            return video && settled(video) && video->property("hasPicture").toBool();
        }, 60000, "the video page showed no picture");
        return {};
    }
};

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
        AppSettings{caFile.fileName(), signInEntry(server, QStringLiteral("olena")), QStringLiteral("mic"),
                    QStringLiteral("speakers"), QStringLiteral("qmtestcam:moving")}
            .environment(base);
    olenaEnv.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(QUILLMERE_TEST_CAMERA_DIR));
    olenaEnv.insert(QStringLiteral("GST_REGISTRY"), registry.filePath(QStringLiteral("registry.bin")));
    const QProcessEnvironment tarasEnv =
        AppSettings{caFile.fileName(), signInEntry(server, QStringLiteral("taras")), QStringLiteral("mic2"),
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
    runCommand(olena, "olena", "join");
    runCommand(olena, "olena", "camera");
    runCommand(olena, "olena", "share " + sharedId.toUtf8() + ' ' + png(QStringLiteral("olena-share-dialog")));
    runCommand(taras, "taras", "join");
    const QList<QByteArray> kinds = runCommand(taras, "taras", "tiles 2");
    runCommand(olena, "olena", "tiles 2");
    runCommand(olena, "olena", "shot " + png(QStringLiteral("olena-1300")));
    runCommand(taras, "taras", "shot " + png(QStringLiteral("taras-1300")));
    const qsizetype screenTile = kinds.indexOf("screen");
    if (screenTile < 0)
        throw std::runtime_error("taras sees no screen share");
    runCommand(taras, "taras", "page " + QByteArray::number(screenTile + 1));
    runCommand(taras, "taras", "shot " + png(QStringLiteral("taras-1300-screen-page")));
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
        return serveCommands(argc, argv, kWindowSize,
                             [](AppWindow &app) { return std::make_unique<Copy>(app); });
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
