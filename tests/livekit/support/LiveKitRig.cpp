/*
 * Starts and stops the helper processes of the voice tests (a LiveKit server, a PulseAudio daemon
 * and a Python peer) and talks to them. Each helper is a QProcess child owned by its object; the
 * server and the daemon also get a temporary directory for configuration, logs or socket. Failures
 * are thrown as std::runtime_error. Longer waits mostly go through one polling loop that keeps the
 * Qt event loop turning, so client code in the test's own process goes on working meanwhile. The
 * peer exchanges JSON lines over its standard input and output: commands are queued, replies are
 * collected as events and taken by name.
 */
#include "LiveKitRig.h"

#include "Jwt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <stdexcept>

#include <signal.h>
#include <sys/prctl.h>

namespace rig {

namespace {

// The first variable names the directory itself and is used as it stands; the other two choices
// are base directories that get a subdirectory. With only XDG_CACHE_HOME=/tmp/c set, the result is
// /tmp/c/quillmere-livekit. A variable set to nothing counts as unset.
QString cacheDir()
{
    const QByteArray own = qgetenv("QUILLMERE_LIVEKIT_CACHE");
    if (!own.isEmpty())
        return QString::fromLocal8Bit(own);
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : QString::fromLocal8Bit(xdg);
    return base + QStringLiteral("/quillmere-livekit");
}

// Helpers go when the test goes, also when it crashes or is killed.
void dieWithTest(QProcess &process)
{
    // Runs in the child between fork and exec, so it may only make calls that are allowed there,
    // and it has to be installed before start(). The kernel ties the signal to the thread that
    // started the child: start helpers from a thread that lives as long as they are needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Does not return. Callers rely on that: they go on to use list entries or results which the
// failed check has just ruled out.
void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// Waits in the event loop (processes our own sockets meanwhile).
template<typename F>
bool waitUntil(F done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    // The condition is tested before the deadline, so it is tested at least once even with a limit
    // of zero, and once more after the last round of events. What it throws passes through to the
    // caller.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending; without the pause the loop would
        // keep a core busy.
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// The file "current" holds two paths, one a line: first the server binary, then the Python
// interpreter. Blank lines are skipped and further lines ignored. Only the existence of both paths
// is checked here.
Installed Installed::find()
{
    QFile current(cacheDir() + QStringLiteral("/current"));
    if (!current.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no LiveKit test install in %1: run scripts/install-livekit.sh").arg(cacheDir()));
    const QStringList lines = QString::fromUtf8(current.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2 || !QFile::exists(lines[0]) || !QFile::exists(lines[1]))
        fail(QStringLiteral("incomplete LiveKit test install in %1: run scripts/install-livekit.sh").arg(cacheDir()));
    return {lines[0], lines[1]};
}

// ---- LiveKitServer ------------------------------------------------------------

LiveKitServer::LiveKitServer(quint16 port, const QString &extraConfig) : m_port(port)
{
    // Loopback only; the STUN server named for clients is on loopback too, so
    // nobody asks a public one. Ports are fixed: each test has its own network
    // namespace (isolated.sh).
    //
    // Media goes to the namespace's own address (isolated.sh names it). On
    // 127.0.0.1 only TCP could work: the server answers a UDP check from our
    // non-loopback address with that address as its source, not 127.0.0.1,
    // so both clients' UDP checks failed and the media ran over ICE-TCP.
    const QString mediaAddress = qEnvironmentVariableIsEmpty("QUILLMERE_MEDIA_IP")
        ? QStringLiteral("127.0.0.1")
        : qEnvironmentVariable("QUILLMERE_MEDIA_IP");
    // Only written here; the file is flushed and closed when the constructor ends, and start()
    // hands its path to the server. A restart therefore comes back with the same ports and keys.
    QFile config(m_dir.filePath(QStringLiteral("livekit.yaml")));
    if (!config.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the server configuration"));
    // The placeholders are filled by number, not by place in the text: three single calls take %1
    // to %3, the last call takes %4 to %7, so node_ip gets the third value of that call. Port 7880
    // gives TCP 7881 and UDP 7882.
    config.write(QStringLiteral("port: %1\n"
                                "bind_addresses: [\"127.0.0.1\"]\n"
                                "rtc:\n"
                                "  tcp_port: %2\n"
                                "  udp_port: %3\n"
                                "  node_ip: %6\n"
                                "  use_external_ip: false\n"
                                "  enable_loopback_candidate: %7\n"
                                "  stun_servers: [\"127.0.0.1:3478\"]\n"
                                // The room service may ask a client to unmute;
                                // the client must not comply.
                                "room:\n"
                                "  enable_remote_unmute: true\n"
                                "keys:\n"
                                "  %4: %5\n"
                                "logging:\n"
                                "  level: info\n")
                     .arg(m_port)
                     .arg(m_port + 1)
                     .arg(m_port + 2)
                     .arg(QLatin1String(apiKey), QLatin1String(apiSecret), mediaAddress,
                          mediaAddress == u"127.0.0.1" ? QStringLiteral("true") : QStringLiteral("false"))
                     .toUtf8());
    // Follows directly on the logging section, with no separator added: the text has to start with
    // a top-level key at column zero, or with two spaces to add to "logging".
    config.write(extraConfig.toUtf8());
}

LiveKitServer::~LiveKitServer()
{
    stop();
}

void LiveKitServer::start()
{
    // The ports are fixed, so an earlier server has to be gone before the next can bind them.
    stop();
    m_process = std::make_unique<QProcess>();
    dieWithTest(*m_process);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of earlier runs, so after a restart logTail() can reach back to
    // before it.
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_process->start(Installed::find().server, {QStringLiteral("--config"), m_dir.filePath(QStringLiteral("livekit.yaml"))});
    if (!m_process->waitForStarted(5000))
        fail(QStringLiteral("livekit-server did not start: %1").arg(m_process->errorString()));

    QNetworkAccessManager network;
    bool up = false;
    const bool ready = waitUntil(
        [&] {
            // A server that has exited will not answer any more: this ends the wait early and
            // leaves `up` false.
            if (m_process->state() != QProcess::Running)
                return true;
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port))));
            waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(2));
            up = reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            return up;
        },
        std::chrono::seconds(20));
    // `ready` is false when the time ran out; `ready` without `up` means the process ended by
    // itself.
    if (!ready || !up)
        fail(QStringLiteral("livekit-server did not come up:\n%1").arg(logTail()));
}

// Does nothing without a process, so it can be called repeatedly. The server gets 10 seconds to
// end in an orderly way before it is killed. These waits block without running the event loop.
void LiveKitServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_process.reset();
}

void LiveKitServer::kill()
{
    if (!m_process)
        return;
    ::kill(pid_t(m_process->processId()), SIGKILL);
    // Waits for the process to be gone, so that a following start() finds the ports free.
    m_process->waitForFinished(5000);
    m_process.reset();
}

// There is no process before the first start() or after stop() and kill(). QProcess notices an
// exit while events are processed or in one of its own waits, so a crash shows here only after
// that.
bool LiveKitServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 LiveKitServer::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

QString LiveKitServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_port);
}

QString LiveKitServer::token(const QString &identity, const QString &room, const QString &name,
                             const QStringList &publishSources) const
{
    // An empty name falls back to the identity. The current time goes into the grant, so each call
    // makes a new token.
    devserver::jwt::LiveKitGrant grant{QLatin1String(apiKey), QLatin1String(apiSecret), identity,
                                       name.isEmpty() ? identity : name, room, QDateTime::currentSecsSinceEpoch()};
    grant.publishSources = publishSources;
    return QString::fromLatin1(devserver::jwt::liveKitToken(grant));
}

QJsonObject LiveKitServer::roomService(const QString &method, const QJsonObject &request) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // An admin token made for this one call and limited to the room the request names, valid from
    // 10 seconds ago until 10 minutes from now.
    const QJsonObject claims{
        {"iss", QLatin1String(apiKey)},
        {"nbf", now - 10},
        {"exp", now + 600},
        {"video", QJsonObject{{"roomAdmin", true}, {"room", request.value("room")}}},
    };
    QNetworkRequest http(QUrl(QStringLiteral("http://127.0.0.1:%1/twirp/livekit.RoomService/%2").arg(m_port).arg(method)));
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("Authorization", "Bearer " + devserver::jwt::signHs256(claims, apiSecret));
    QNetworkAccessManager network;
    QNetworkReply *reply = network.post(http, QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Waits in the event loop, so a client in this process can react to the call while it is still
    // under way.
    if (!waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10)))
        fail(QStringLiteral("the room service did not answer %1").arg(method));
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    // Without any HTTP answer, such as a refused connection, the status attribute is missing and
    // reads as 0, so that ends here too.
    if (status != 200)
        fail(QStringLiteral("room service %1: %2 %3").arg(method).arg(status).arg(QString::fromUtf8(body)));
    return QJsonDocument::fromJson(body).object();
}

QString LiveKitServer::logTail(int lines) const
{
    QFile log(m_dir.filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromUtf8(log.readAll()).split(u'\n');
    // The log's final newline leaves an empty last entry, which counts as a line: "a\nb\nc\n" with
    // `lines` 2 splits into four entries and keeps "c" and the empty one. qMax covers logs shorter
    // than `lines`.
    all = all.mid(qMax(0, all.size() - lines));
    for (QString &line : all)
        line.truncate(400);
    return all.join(u'\n');
}

// ---- PulseAudio -----------------------------------------------------------------

PulseAudio::PulseAudio()
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    QFile script(m_dir.filePath(QStringLiteral("default.pa")));
    if (!script.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the PulseAudio script"));
    script.write(QStringLiteral(
                     "load-module module-null-sink sink_name=speakers rate=48000 sink_properties=device.description=Speakers\n"
                     "load-module module-null-sink sink_name=headset rate=48000 sink_properties=device.description=Headset\n"
                     "load-module module-null-sink sink_name=micfeed rate=48000 sink_properties=device.description=MicFeed\n"
                     // A microphone fed by whatever plays into "micfeed".
                     "load-module module-remap-source master=micfeed.monitor source_name=mic "
                     "source_properties=device.description=Microphone\n"
                     // A second person's microphone, fed through "micfeed2".
                     "load-module module-null-sink sink_name=micfeed2 rate=48000 sink_properties=device.description=MicFeed2\n"
                     "load-module module-remap-source master=micfeed2.monitor source_name=mic2 "
                     "source_properties=device.description=Microphone2\n"
                     "set-default-sink speakers\n"
                     "set-default-source mic\n"
                     // Last: the socket appearing means every device is there.
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                     .arg(socket)
                     .toUtf8());
    // Flushes the script to disk; the daemon started next reads it by path.
    script.close();

    start();
}

// For a restart call kill() first: it removes the old socket file, and the wait below takes the
// existence of that file as the sign that the daemon is ready.
void PulseAudio::start()
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    m_process = std::make_unique<QProcess>();
    dieWithTest(*m_process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home and runtime directory point into the temporary directory, which keeps this daemon's
    // files apart from a PulseAudio the user may be running.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("pulse.log")));
    // "-n" leaves out the default script, so only the devices from ours exist. Not daemonizing
    // keeps the daemon our direct child, which the signals and state checks here depend on, and
    // the idle time of -1 keeps it from quitting while no client is connected.
    m_process->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"),
                      m_dir.filePath(QStringLiteral("default.pa"))});
    if (!m_process->waitForStarted(5000))
        fail(QStringLiteral("pulseaudio did not start: %1").arg(m_process->errorString()));
    // The wait also ends when the daemon exits; the second look at the socket tells success from
    // an exit or a timeout.
    if (!waitUntil([&] { return QFile::exists(socket) || m_process->state() != QProcess::Running; }, std::chrono::seconds(10))
        || !QFile::exists(socket))
        fail(QStringLiteral("pulseaudio did not open its socket"));
    // Reaches clients that connect from this process later on, and child processes started after
    // this point.
    qputenv("PULSE_SERVER", server().toLocal8Bit());
}

void PulseAudio::kill()
{
    m_process->kill();
    m_process->waitForFinished(5000);
    // A killed daemon leaves its socket file behind, and start() would take it for a daemon that
    // is ready.
    QFile::remove(m_dir.filePath(QStringLiteral("native")));
}

void PulseAudio::freeze()
{
    // Once the daemon is gone its process id reads 0, and kill() with 0 signals the caller's whole
    // process group, the test included. A frozen daemon still counts as running, so thaw() gets
    // past the same check.
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void PulseAudio::thaw()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool PulseAudio::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

PulseAudio::~PulseAudio()
{
    // A stopped process does not act on SIGTERM until it is continued; without this a frozen
    // daemon would use up the 5 seconds and have to be killed.
    thaw();
    m_process->terminate();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
}

QString PulseAudio::server() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

// ---- Peer --------------------------------------------------------------------------

Peer::Peer() : m_process(std::make_unique<QProcess>())
{
    dieWithTest(*m_process);
    // Standard output carries the events, so only the error channel goes through to the test's
    // output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { readAvailable(); });
    m_process->start(Installed::find().python, {QStringLiteral(QUILLMERE_PEER_SCRIPT)});
    if (!m_process->waitForStarted(5000))
        fail(QStringLiteral("the Python peer did not start: %1").arg(m_process->errorString()));
    // The constructor returns only once the peer has reported in, so commands can be sent right
    // away.
    waitFor(QStringLiteral("ready"), std::chrono::seconds(30));
}

Peer::~Peer()
{
    // Closing its input gives the peer 5 seconds to end by itself before it is killed.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void Peer::send(const QJsonObject &command)
{
    // Compact JSON contains no raw newline, so the one added marks the end of the command. The
    // write is only queued; it goes out while a wait runs the event loop.
    m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void Peer::readAvailable()
{
    m_buffer += m_process->readAllStandardOutput();
    qsizetype newline;
    // Output arrives in arbitrary pieces: a line may be split over two calls, or several may come
    // at once. An incomplete rest stays in the buffer, so "{"event":"rea" followed by "dy"}" and a
    // newline yields one event, on the second call.
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            m_events.append(document.object());
        else
            qWarning("peer: %s", line.constData());
    }
}

// Searches from the oldest event on, so one that arrived before the call is found too. Empty means
// the time ran out or the peer exited; an error reported by the peer is thrown even here.
std::optional<QJsonObject> Peer::maybe(const QString &event, std::chrono::milliseconds timeout)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (int i = 0; i < m_events.size(); ++i) {
                if (m_events[i].value(QStringLiteral("event")).toString() == event) {
                    // Copied before the renaming, so the caller sees the original name while
                    // events() shows it with "taken:" in front.
                    found = m_events[i];
                    // Taken: the next wait for this name looks further on.
                    m_events[i].insert(QStringLiteral("event"), QStringLiteral("taken:") + event);
                    return true;
                }
                // Only an error that comes before the wanted event is thrown. With measure, error,
                // joined in the list, a wait for "measure" succeeds and the next one, for
                // "joined", throws. Waiting for "error" itself matches above and returns it.
                if (m_events[i].value(QStringLiteral("event")).toString() == u"error") {
                    // Marked before throwing, so one error fails one wait and not every later one.
                    m_events[i].insert(QStringLiteral("event"), QStringLiteral("taken:error"));
                    fail(QStringLiteral("peer error: ") + m_events[i].value(QStringLiteral("message")).toString());
                }
            }
            return m_process->state() != QProcess::Running;
        },
        timeout);
    return found;
}

QJsonObject Peer::waitFor(const QString &event, std::chrono::milliseconds timeout)
{
    const auto found = maybe(event, timeout);
    if (!found)
        fail(QStringLiteral("the peer did not report \"%1\" in time").arg(event));
    return *found;
}

void Peer::join(const QString &url, const QString &token, int toneHz, int queueMs)
{
    send({{"cmd", "join"}, {"url", url}, {"token", token}, {"tone", toneHz}, {"queue_ms", queueMs}});
    waitFor(QStringLiteral("joined"), std::chrono::seconds(30));
}

// Replies are matched by event name alone, so run one measurement at a time. The whole measurement
// has to fit into the default 20 seconds of waitFor().
QJsonObject Peer::measure(const QString &identity, int hz, double seconds, double settle, std::optional<double> since)
{
    QJsonObject command{
        {"cmd", "measure"}, {"identity", identity}, {"freq", hz}, {"seconds", seconds}, {"settle", settle}};
    // Left out of the command when not given, instead of sending a zero that could be read as a
    // moment in time.
    if (since)
        command.insert("since", *since);
    send(command);
    return waitFor(QStringLiteral("measure"));
}

void Peer::leave()
{
    send({{"cmd", "leave"}});
    waitFor(QStringLiteral("left"));
}

} // namespace rig
