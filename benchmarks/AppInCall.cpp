#include "AppInCall.h"

#include "FakeCredentialStore.h"
#include "ResidentMemory.h"
#include "TaskRunner.h"

#include "LiveKitEngine.h"
#include "call/AudioPreferences.h"
#include "call/Call.h"
#include "platform/PluginRegistration.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QEventLoop>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace std::chrono_literals;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "app in call: %s\n", qPrintable(why));
    std::exit(1);
}

void joinWithMicrophone(Call &call, Session &session)
{
    if (const auto failure = runTask(call.join(session.api(), QStringLiteral("general"), QStringLiteral("Загальна"))))
        die(failureTextOf(failure));
    if (const auto failure = runTask(call.toggleMicrophone()))
        die(failureTextOf(failure));
}

} // namespace

int runAppInCall(int argc, char *argv[])
{
    registerPlatformPlugins(desktopPlatformPlugins());
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));

    auto store = std::make_unique<FakeCredentialStore>();
    store->entries.insert(Session::kSessionKey, qEnvironmentVariable("BENCH_ENTRY"));
    store->entries.insert(AudioPreferences::kStorageKey,
                          AudioPreferences(qEnvironmentVariable("BENCH_INPUT"), qEnvironmentVariable("BENCH_OUTPUT"),
                                           1.0, 1.0, true, true, true)
                              .toJsonText());
    QuillmereState state(std::move(store), ApiOptions{20s, QSslCertificate::fromPath(qEnvironmentVariable("BENCH_CA"))},
                         std::make_unique<media::LiveKitEngine>());
    QuillmereState::setInstance(&state);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    auto window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        die(QStringLiteral("the window did not load"));
    Session &session = *state.session();
    if (!QTest::qWaitFor([&] { return window->findChild<HomePageState *>() && !session.messages().isEmpty(); }, 30000))
        die(QStringLiteral("the home screen never showed the chat"));
    // Settled: pictures decoded, the first frames drawn.
    QTest::qWait(2000);
    say("home " + QByteArray::number(residentMiB(), 'f', 1));

    Call &call = *state.call();
    joinWithMicrophone(call, session);
    QTest::qWait(3000);
    say("call " + QByteArray::number(residentMiB(), 'f', 1));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, n);
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "cpu") {
                input.setEnabled(false);
                const double before = cpuSeconds();
                QElapsedTimer wall;
                wall.start();
                // A plain event loop: QTest::qWait would wake every few
                // milliseconds and count as the app's own work.
                int frames = 0;
                const auto counting = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] { ++frames; });
                QEventLoop idle;
                QTimer::singleShot(int(words.value(1).toDouble() * 1000), &idle, &QEventLoop::quit);
                idle.exec();
                const double share = (cpuSeconds() - before) / (wall.elapsed() / 1000.0) * 100.0;
                QObject::disconnect(counting);
                say("cpu " + QByteArray::number(share, 'f', 2) + ' ' + QByteArray::number(frames));
                input.setEnabled(true);
            } else if (words.value(0) == "cycles") {
                input.setEnabled(false);
                const int cycles = words.value(1).toInt();
                double first = -1;
                for (int i = 0; i < cycles; ++i) {
                    runTask(call.leave());
                    joinWithMicrophone(call, session);
                    if (i == 0) {
                        QTest::qWait(1000);
                        first = residentMiB();
                    }
                }
                QTest::qWait(1000);
                say("cycled " + QByteArray::number(first, 'f', 1) + ' ' + QByteArray::number(residentMiB(), 'f', 1));
                input.setEnabled(true);
            } else if (words.value(0) == "quit") {
                runTask(call.leave());
                app.quit();
            }
        }
    });
    return app.exec();
}
