/*
 * Runs the app's real window in a child process and lets a test drive it with lines of text. The
 * parent half starts the program, writes commands to its standard input and picks answers out of
 * its standard output; settings travel in environment variables. The child half reads those
 * variables, builds the app state and its QML window, and turns lines from standard input into
 * word lists for a handler. Standard output carries the answers, so diagnostics go to standard
 * error.
 */
#include "AppProcess.h"

#include "FakeCredentialStore.h"

#include "room/LiveKitEngine.h"
#include "call/AudioPreferences.h"
#include "platform/keys/DesktopHeldKeys.h"
#include "platform/notifications/DesktopNotifier.h"
#include "platform/PluginRegistration.h"
#include "session/Session.h"
#include "ui/DialogScreenSourcePicker.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace std::chrono_literals;

namespace {

const QString kCa = QStringLiteral("QUILLMERE_APP_CA");
const QString kEntry = QStringLiteral("QUILLMERE_APP_ENTRY");
const QString kInput = QStringLiteral("QUILLMERE_APP_INPUT");
const QString kOutput = QStringLiteral("QUILLMERE_APP_OUTPUT");
const QString kCamera = QStringLiteral("QUILLMERE_APP_CAMERA");
// The copy's state file, as the app keeps in its application-data folder;
// none: this run only.
const QString kStateFile = QStringLiteral("QUILLMERE_APP_STATE");

// Collects parents before their children. A hidden item ends the descent, so nothing beneath it is
// found.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (!root->isVisible())
        return;
    if (root->objectName() == name)
        found.append(root);
    for (QQuickItem *child : root->childItems())
        collect(child, name, found);
}

} // namespace

QProcessEnvironment AppSettings::environment(QProcessEnvironment base) const
{
    base.insert(kCa, caFile);
    base.insert(kEntry, entry);
    base.insert(kInput, input);
    base.insert(kOutput, output);
    // The base environment may already hold a camera, so an empty setting has to remove the
    // variable, not merely skip it.
    if (camera.isEmpty())
        base.remove(kCamera);
    else
        base.insert(kCamera, camera);
    return base;
}

AppSettings AppSettings::fromEnvironment()
{
    // The values are positional and must keep the order of the struct's fields. An unset variable
    // reads as an empty string.
    return {qEnvironmentVariable(kCa.toLatin1()), qEnvironmentVariable(kEntry.toLatin1()),
            qEnvironmentVariable(kInput.toLatin1()), qEnvironmentVariable(kOutput.toLatin1()),
            qEnvironmentVariable(kCamera.toLatin1())};
}

// ---- parent side

AppProcess::AppProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_output += m_process.readAllStandardOutput(); });
    m_process.start(program, arguments);
}

// Blocks for up to 20 seconds: 15 for the child to act on "quit", then 5 for a killed one to be
// reaped.
AppProcess::~AppProcess()
{
    send("quit");
    if (!m_process.waitForFinished(15000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

void AppProcess::send(const QByteArray &line)
{
    m_process.write(line + '\n');
}

// Consumes lines until one matches: those before it are dropped, those after it stay for the next
// call. With "a", "ready 1" and "b" buffered, waiting for "ready" loses "a", returns "ready" and
// "1", and keeps "b". Empty on timeout or once the child has exited.
std::optional<QList<QByteArray>> AppProcess::next(const std::function<bool(const QList<QByteArray> &)> &match,
                                                  int timeoutMs)
{
    std::optional<QList<QByteArray>> found;
    (void)QTest::qWaitFor([&] {
        m_output += m_process.readAllStandardOutput();
        while (m_output.contains('\n')) {
            const qsizetype end = m_output.indexOf('\n');
            const QList<QByteArray> words = m_output.left(end).trimmed().split(' ');
            m_output.remove(0, end + 1);
            if (match(words)) {
                found = words;
                return true;
            }
        }
        // Ends the wait early when the child is gone. The read above comes first, so its last
        // lines are still examined.
        return m_process.state() == QProcess::NotRunning;
    }, timeoutMs);
    return found;
}

std::optional<QList<QByteArray>> AppProcess::next(const QByteArray &word, int timeoutMs)
{
    return next([&](const QList<QByteArray> &words) { return words.value(0) == word; }, timeoutMs);
}

// ---- child side

void AppWindow::registerPlugins()
{
    // As main does first: this copy's memory is the app's.
    media::LiveKitEngine::limitAllocatorArenas();
    registerPlatformPlugins(desktopPlatformPlugins());
}

AppWindow::AppWindow(std::optional<QRect> geometry)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));

    const AppSettings settings = AppSettings::fromEnvironment();
    auto store = std::make_unique<FakeCredentialStore>();
    // Both entries must go in before the store is moved into the state below.
    store->entries.insert(Session::kSessionKey, settings.entry);
    store->entries.insert(AudioPreferences::kStorageKey,
                          AudioPreferences(settings.input, settings.output, 1.0, 1.0, true, true, true).toJsonText());
    media::LiveKitEngine::Settings engine;
    engine.screenSourcePicker = std::make_shared<DialogScreenSourcePicker>();
    if (!settings.camera.isEmpty())
        engine.cameraId = settings.camera;
    // The desktop's notifications, as the app has them.
    m_state = std::make_unique<QuillmereState>(
        std::move(store), ApiOptions{20s, QSslCertificate::fromPath(settings.caFile)},
        std::make_unique<media::LiveKitEngine>(std::move(engine)),
        QuillmereState::DeviceParts{qEnvironmentVariable(kStateFile.toLatin1()), makeDesktopNotifier(),
                                    makeDesktopHeldKeys()});
    // Set before the QML loads, so that code run during the load can already reach the state.
    QuillmereState::setInstance(m_state.get());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
    // Null both when loading failed and when the root object is not a window, so one check covers
    // the two.
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
    if (!m_window)
        failInChild(QStringLiteral("the window did not load"));
    if (geometry)
        m_window->setGeometry(*geometry);
}

AppWindow::~AppWindow()
{
    // The QML objects go first, while the state they use is still alive; m_window dangles from
    // here on.
    m_engine.reset();
    QuillmereState::setInstance(nullptr);
}

HomePageState *AppWindow::home() const
{
    return m_window->findChild<HomePageState *>();
}

bool AppWindow::waitForHome(int timeoutMs) const
{
    return QTest::qWaitFor([&] { return home() && !m_state->session()->messages().isEmpty(); }, timeoutMs);
}

QList<QQuickItem *> AppWindow::items(const QString &name) const
{
    QList<QQuickItem *> found;
    collect(m_window->contentItem(), name, found);
    return found;
}

// Clicks the item's centre in window coordinates, so an item lying on top there gets the click
// instead.
void AppWindow::click(QQuickItem *target) const
{
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
}

CommandReader::CommandReader(Handler handle, QObject *parent)
    : QObject(parent), m_handle(std::move(handle)), m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_input, &QSocketNotifier::activated, this, &CommandReader::readAvailable);
}

void CommandReader::readAvailable()
{
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // Off while commands run: a handler that spins the event loop would otherwise re-enter here
    // and start a later command inside an earlier one.
    m_input.setEnabled(false);
    // End of input, as when the parent dies, counts as "quit". The notifier stays off, since a
    // closed pipe remains readable and would fire without end.
    if (n <= 0) {
        m_handle({QByteArrayLiteral("quit")});
        return;
    }
    m_pending.append(chunk, n);
    // A read may end mid-line: "click a", a newline and "cli" run one command and keep "cli" for
    // the next read.
    while (m_pending.contains('\n')) {
        const qsizetype end = m_pending.indexOf('\n');
        const QList<QByteArray> words = m_pending.left(end).simplified().split(' ');
        m_pending.remove(0, end + 1);
        m_handle(words);
    }
    m_input.setEnabled(true);
}

void sayToParent(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    // Output to a pipe is block-buffered; without the flush the parent could wait for a line still
    // held here.
    std::fflush(stdout);
}

// Exits without unwinding, so destructors of local objects do not run. The parent sees the process
// end and stops waiting.
void failInChild(const QString &why)
{
    std::fprintf(stderr, "app: %s\n", qPrintable(why));
    std::exit(1);
}
