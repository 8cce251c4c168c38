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
//
// Stages are timed from the moment the parent starts the child (the steady
// clock is shared by both processes), so loading the executable and its
// libraries shows as "main() entered". The child's CPU time at the drawn chat
// is printed too: on a machine shared with builds it varies far less than the
// wall-clock figure.
#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/PluginRegistration.h"
#include "session/Session.h"
#include "ui/QuillmereState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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
    // A message row says its text as `body`; its view may show it as rich text.
    if (root->property("text").toString() == text || root->property("body").toString() == text)
        return true;
    const auto children = root->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem *c) { return showsText(c, text); });
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Passes the stored sign-in through and notes when it has been read.
class TimedStore : public CredentialStore {
public:
    TimedStore(std::unique_ptr<CredentialStore> inner, std::function<void()> onRead)
        : m_inner(std::move(inner)), m_onRead(std::move(onRead))
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        auto value = co_await m_inner->read(key);
        m_onRead();
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(key); }

private:
    std::unique_ptr<CredentialStore> m_inner;
    std::function<void()> m_onRead;
};

// Receives a QML signal known only by name.
class LoadedProbe : public QObject {
    Q_OBJECT
public:
    explicit LoadedProbe(std::function<void()> onLoaded) : m_onLoaded(std::move(onLoaded)) {}
public slots:
    void loaded() { m_onLoaded(); }

private:
    std::function<void()> m_onLoaded;
};

// The program's own start-up, as main() does it, with stages timed from the
// parent's start of this process. Prints "stage <name> <ms>" lines, then
// "frame".
int runOnce(int argc, char *argv[], bool keychain, qint64 enteredNs)
{
    const qint64 spawnNs = qEnvironmentVariableIsSet("BENCH_SPAWN_NS") ? qgetenv("BENCH_SPAWN_NS").toLongLong()
                                                                         : enteredNs;
    // Per stage: wall-clock ms since the start, and this process's CPU ms.
    std::map<QString, std::pair<double, double>> stages;
    auto markAt = [&](const char *name, qint64 ns) {
        if (!stages.count(QString::fromLatin1(name)))
            stages[QString::fromLatin1(name)] = {(ns - spawnNs) / 1e6, processCpuMs()};
    };
    auto mark = [&](const char *name) { markAt(name, steadyNs()); };
    markAt("main() entered", enteredNs);

    registerPlatformPlugins(desktopPlatformPlugins());
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
    mark("application");

    // The program trusts the system's CA store, which OpenSSL searches on
    // demand. The test CA is not in it, so it becomes the whole default
    // store here: handing it to Api as an extra CA instead would make Api
    // read and parse every system CA first, a cost the program never pays.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("BENCH_CA")));
    QSslConfiguration::setDefaultConfiguration(tls);
    std::unique_ptr<CredentialStore> store;
    if (keychain) {
        store = std::make_unique<KeychainCredentialStore>();
    } else {
        auto memory = std::make_unique<FakeCredentialStore>();
        memory->entries.insert(Session::kSessionKey, qEnvironmentVariable("BENCH_ENTRY"));
        store = std::move(memory);
    }
    store = std::make_unique<TimedStore>(std::move(store), [&] { mark("sign-in read from the store"); });
    QuillmereState state(std::move(store), ApiOptions{});
    QuillmereState::setInstance(&state);
    Session *session = state.session();
    QObject::connect(session, &Session::changed, &app, [&] {
        if (session->signedIn())
            mark("signed in (/v1/me)");
        if (!session->rooms().isEmpty())
            mark("rooms listed");
        if (!session->messages().isEmpty())
            mark("messages loaded");
        if (session->restored())
            mark("restored (radio state read)");
    });

    state.start();
    mark("restore started");

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    mark("QML engine made");
    engine.load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    mark("QML loaded");
    auto window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    window->resize(1300, 800);
    // The root view's Loader says when it has made a view; the home screen
    // is the one that holds the message list.
    LoadedProbe probe([&] {
        if (findByName(window->contentItem(), "messageList"))
            mark("home screen made");
    });
    if (auto rootView = window->findChild<QObject *>(QStringLiteral("rootView")))
        QObject::connect(rootView, SIGNAL(loaded()), &probe, SLOT(loaded()));
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        mark("first frame");
        auto list = findByName(window->contentItem(), "messageList");
        if (!list || !showsText(list, QString::fromUtf8(kNewest)))
            return;
        mark("chat drawn");
        for (const auto &[name, at] : stages)
            std::printf("stage %s\t%.1f\t%.1f\n", qPrintable(name), at.first, at.second);
        std::printf("cpu %.1f\nmemory %.1f\nframe\n", processCpuMs(), residentMiB());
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
    const qint64 enteredNs = steadyNs();
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const bool keychain = args.contains(QStringLiteral("--keychain"));
    if (args.contains(QStringLiteral("--child")))
        return runOnce(argc, argv, keychain, enteredNs);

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

    std::vector<double> totals, memory, cpu;
    std::map<QString, std::vector<double>> stages, stageCpu;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BENCH_CA"), caFile.fileName());
        env.insert(QStringLiteral("BENCH_ENTRY"), entry);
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
        // Timed from the parent's side, so the figure includes loading the
        // executable and its libraries. The parent's loop serves the requests
        // and sleeps otherwise: a polling loop would take one of the two
        // cores from the child it measures.
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60s, &loop, &QEventLoop::quit);
        env.insert(QStringLiteral("BENCH_SPAWN_NS"), QString::number(steadyNs()));
        child.setProcessEnvironment(env);
        wall.start();
        child.start(QString::fromLocal8Bit(argv[0]), childArgs);
        if (!finished)
            loop.exec();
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
                stageCpu[QString::fromUtf8(parts.value(0))].push_back(parts.value(2).toDouble());
            } else if (line.startsWith("cpu ")) {
                cpu.push_back(line.mid(4).toDouble());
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
    std::printf("stages, median ms from the start of the process (wall, and the child's CPU time):\n");
    std::vector<std::pair<double, QString>> ordered;
    for (const auto &[name, values] : stages)
        ordered.push_back({median(values), name});
    std::sort(ordered.begin(), ordered.end());
    for (const auto &[ms, name] : ordered)
        std::printf("  %7.1f  %7.1f  %s\n", ms, median(stageCpu[name]), qPrintable(name));
    std::printf("CPU time of the child at the drawn chat: median %.1f ms\n", median(cpu));
    std::printf("resident memory with the chat shown: median %.1f MiB\n", median(memory));
    return 0;
}

#include "bench_first_chat.moc"
