// Cold start to the first drawn frame of the sign-in screen, and resident
// memory once it is shown. Each run is a fresh process (the parent re-runs
// itself), so fonts, QML and Qt's plug-ins are loaded every time.
#include "FakeCredentialStore.h"
#include "platform/PluginRegistration.h"
#include "ui/QuillmereState.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ResidentMemory.h"

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

int runOnce(int argc, char *argv[])
{
    registerPlatformPlugins(desktopPlatformPlugins());
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
    QuillmereState state(std::make_unique<FakeCredentialStore>());
    QuillmereState::setInstance(&state);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    auto window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    // The restore finds no entry, so the sign-in screen replaces the progress
    // indicator; the first frame drawn with it is the figure.
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        auto loader = window->findChild<QObject *>(QStringLiteral("rootView"));
        auto item = loader ? loader->property("item").value<QObject *>() : nullptr;
        if (!item || item->objectName() != QLatin1String("signInView"))
            return;
        std::printf("frame\n");
        std::fflush(stdout);
        QTimer::singleShot(500, &app, [&app] {
            std::printf("%.1f\n", residentMiB());
            std::fflush(stdout);
            app.quit();
        });
    }, Qt::SingleShotConnection);
    return app.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runOnce(argc, argv);

    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    std::vector<double> starts, memory;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer wall;
        wall.start();
        // From the parent's side, so the figure includes loading the
        // executable and its libraries.
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--child")});
        QByteArray out;
        while (!out.contains('\n') && child.waitForReadyRead(60000))
            out += child.readAllStandardOutput();
        const double ms = wall.nsecsElapsed() / 1e6;
        child.waitForFinished(60000);
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        if (lines.size() != 2 || lines[0] != "frame") {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        starts.push_back(ms);
        memory.push_back(lines[1].toDouble());
    }
    std::printf("platform: %s, runs: %d\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData(), runs);
    std::printf("start to first frame of the sign-in screen: median %.1f ms (min %.1f, max %.1f)\n",
                median(starts), *std::min_element(starts.begin(), starts.end()), *std::max_element(starts.begin(), starts.end()));
    std::printf("resident memory at the sign-in screen: median %.1f MiB\n", median(memory));
    return 0;
}
