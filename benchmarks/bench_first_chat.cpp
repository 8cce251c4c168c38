// Time to the first chat: with a stored sign-in, from starting the process to
// the first frame that shows the first room's newest messages, against an
// in-process development server on loopback over TLS. Each run is a fresh
// process (the parent re-runs itself and serves the requests meanwhile), so
// fonts, QML, Qt's plug-ins and the TLS handshake are paid every time.
//
//   QT_QPA_PLATFORM=offscreen ./bench_first_chat [runs]
//   tests/integration/with-keyring.sh ./bench_first_chat [runs] --keychain
//
// With --keychain the stored sign-in is read from the Secret Service, as the
// program does; without it, from memory.
#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/PluginRegistration.h"
#include "session/Session.h"
#include "ui/QuillmereState.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryFile>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "ResidentMemory.h"

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 60;
const char *const kNewest = "повідомлення 60";

QQuickItem *findByName(QQuickItem *root, const char *name)
{
    if (root->objectName() == QLatin1String(name))
        return root;
    for (QQuickItem *child : root->childItems())
        if (auto found = findByName(child, name))
            return found;
    return nullptr;
}

// True when some visible text item under `root` shows `text`.
bool showsText(QQuickItem *root, const QString &text)
{
    if (!root->isVisible())
        return false;
    if (root->property("text").toString() == text)
        return true;
    const auto children = root->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem *c) { return showsText(c, text); });
}

// The program's own start-up, as main() does it, with stages timed from the
// first line of main(). Prints "stage <name> <ms>" lines, then "frame".
int runOnce(int argc, char *argv[], bool keychain)
{
    QElapsedTimer clock;
    clock.start();
    std::map<QString, double> stages;
    auto mark = [&](const char *name) {
        if (!stages.count(QString::fromLatin1(name)))
            stages[QString::fromLatin1(name)] = clock.nsecsElapsed() / 1e6;
    };

    registerPlatformPlugins(desktopPlatformPlugins());
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
    mark("application");

    QList<QSslCertificate> ca = QSslCertificate::fromPath(qEnvironmentVariable("BENCH_CA"));
    std::unique_ptr<CredentialStore> store;
    if (keychain) {
        store = std::make_unique<KeychainCredentialStore>();
    } else {
        auto memory = std::make_unique<FakeCredentialStore>();
        memory->entries.insert(Session::kSessionKey, qEnvironmentVariable("BENCH_ENTRY"));
        store = std::move(memory);
    }
    QuillmereState state(std::move(store), ApiOptions{20s, ca});
    QuillmereState::setInstance(&state);
    Session *session = state.session();
    QObject::connect(session, &Session::changed, &app, [&] {
        if (session->signedIn())
            mark("signed in (/v1/me)");
        if (!session->rooms().isEmpty())
            mark("rooms listed");
        if (!session->messages().isEmpty())
            mark("messages loaded");
    });

    state.start();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    mark("QML loaded");
    auto window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    window->resize(1300, 800);
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        mark("first frame");
        auto list = findByName(window->contentItem(), "messageList");
        if (!list || !showsText(list, QString::fromUtf8(kNewest)))
            return;
        mark("chat drawn");
        for (const auto &[name, ms] : stages)
            std::printf("stage %s\t%.1f\n", qPrintable(name), ms);
        std::printf("memory %.1f\nframe\n", residentMiB());
        std::fflush(stdout);
        app.quit();
    });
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
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const bool keychain = args.contains(QStringLiteral("--keychain"));
    if (args.contains(QStringLiteral("--child")))
        return runOnce(argc, argv, keychain);

    QGuiApplication app(argc, argv);
    int runs = 7;
    for (const QString &a : args)
        if (a.toInt() > 0)
            runs = a.toInt();

    TestTls tls = TestTls::make();
    devserver::DevServer server;
    server.addRoom("general", QStringLiteral("Загальна"));
    server.addRoom("streams", QStringLiteral("Стріми"));
    const QString olena = server.addUser("olena", "password-1234", QStringLiteral("Олена"));
    const QString taras = server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
    for (int i = 1; i <= kMessages; ++i)
        server.postMessage("general", i % 2 ? taras : olena, QStringLiteral("повідомлення %1").arg(i));
    if (!server.listen(tls.cert, tls.key)) {
        std::fprintf(stderr, "the development server does not listen\n");
        return 1;
    }
    QTemporaryFile caFile;
    if (!caFile.open())
        return 1;
    caFile.write(tls.ca.toPem());
    caFile.flush();
    const QString entry = QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
                              .arg(server.baseUrl().toString(), server.issueToken(olena));
    if (keychain) {
        KeychainCredentialStore store;
        if (runTask(store.write(Session::kSessionKey, entry))) {
            std::fprintf(stderr, "the credential store refused the entry\n");
            return 1;
        }
    }

    std::vector<double> totals, memory;
    std::map<QString, std::vector<double>> stages;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BENCH_CA"), caFile.fileName());
        env.insert(QStringLiteral("BENCH_ENTRY"), entry);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray out;
        bool finished = false;
        double ms = 0;
        QElapsedTimer wall;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &app, [&] {
            out += child.readAllStandardOutput();
            if (!ms && out.contains("frame\n"))
                ms = wall.nsecsElapsed() / 1e6;
        });
        QObject::connect(&child, &QProcess::finished, &app, [&] { finished = true; });
        QStringList childArgs{QStringLiteral("--child")};
        if (keychain)
            childArgs << QStringLiteral("--keychain");
        wall.start();
        // Timed from the parent's side, so the figure includes loading the
        // executable and its libraries; the parent's loop serves the requests.
        child.start(QString::fromLocal8Bit(argv[0]), childArgs);
        QElapsedTimer limit;
        limit.start();
        while (!finished && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        out += child.readAllStandardOutput();
        if (!ms || !finished) {
            std::fprintf(stderr, "run %d failed:\n%s\n", i, out.constData());
            child.kill();
            return 1;
        }
        totals.push_back(ms);
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("stage ")) {
                const QList<QByteArray> parts = line.mid(6).split('\t');
                stages[QString::fromUtf8(parts.value(0))].push_back(parts.value(1).toDouble());
            } else if (line.startsWith("memory ")) {
                memory.push_back(line.mid(7).toDouble());
            }
        }
    }
    std::printf("platform: %s, credential store: %s, runs: %d\n",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData(),
                keychain ? "Secret Service" : "memory", runs);
    std::printf("start to the first chat drawn: median %.1f ms (min %.1f, max %.1f)\n", median(totals),
                *std::min_element(totals.begin(), totals.end()), *std::max_element(totals.begin(), totals.end()));
    std::printf("stages, median ms from the first line of main():\n");
    std::vector<std::pair<double, QString>> ordered;
    for (const auto &[name, values] : stages)
        ordered.push_back({median(values), name});
    std::sort(ordered.begin(), ordered.end());
    for (const auto &[ms, name] : ordered)
        std::printf("  %7.1f  %s\n", ms, qPrintable(name));
    std::printf("resident memory with the chat shown: median %.1f MiB\n", median(memory));
    return 0;
}
