#pragma once

// The real things the voice tests talk to: a LiveKit server on loopback, a
// private PulseAudio with null devices, and LiveKit's Python SDK as the
// other participant. scripts/install-livekit.sh puts the server and the SDK
// in place; isolated.sh gives each test a network namespace of its own.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace rig {

// Where install-livekit.sh left the server binary and the SDK's Python.
struct Installed {
    QString server;
    QString python;
    static Installed find(); // throws std::runtime_error with a hint
};

class LiveKitServer {
public:
    static constexpr auto apiKey = "quillmere-test";
    static constexpr auto apiSecret = "test-secret-that-is-long-enough-for-hs256";

    // `extraConfig`: more of the server's YAML settings, appended.
    explicit LiveKitServer(quint16 port = 7880, const QString &extraConfig = {});
    ~LiveKitServer();

    void start();       // waits until it answers HTTP
    void stop();        // terminates and waits
    void kill();        // SIGKILL, as a crash
    bool isRunning() const;
    qint64 processId() const; // 0 when not running
    QString url() const; // ws://127.0.0.1:<port>
    quint16 port() const { return m_port; } // signalling; media uses the next two
    // `publishSources`: see devserver::jwt::LiveKitGrant.
    QString token(const QString &identity, const QString &room, const QString &name = {},
                  const QStringList &publishSources = {}) const;
    // A call to the server's room service (its admin API, as a group server
    // would make it), e.g. "MutePublishedTrack". Returns the answer; throws
    // when the server refuses.
    QJsonObject roomService(const QString &method, const QJsonObject &request) const;
    // The server's log so far (for a failing test's output).
    QString logTail(int lines = 40) const;

private:
    quint16 m_port;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// A PulseAudio daemon of our own: outputs "speakers" and "headset", and a
// "micfeed" sink whose monitor is the microphone we capture ("mic"); a second
// pair, "micfeed2" and "mic2", for a second client. Points this
// process's PULSE_SERVER at it.
class PulseAudio {
public:
    PulseAudio();
    ~PulseAudio();
    QString server() const; // unix:<socket>
    // The sound server crashes and comes back with the same devices.
    void kill();
    void start();
    // The sound server stops answering (SIGSTOP), and goes on again.
    void freeze();
    void thaw();
    bool isRunning() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// LiveKit's Python SDK driven through tests/livekit/peer.py.
class Peer {
public:
    Peer();
    ~Peer();

    void send(const QJsonObject &command);
    // The next event of that name (earlier ones of other names are kept).
    QJsonObject waitFor(const QString &event, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True if such an event arrives in time; does not fail the test.
    std::optional<QJsonObject> maybe(const QString &event, std::chrono::milliseconds timeout);
    QList<QJsonObject> events() const { return m_events; }

    // `queueMs`: how far ahead of sending the tone is produced.
    void join(const QString &url, const QString &token, int toneHz = 0, int queueMs = 200);
    // The peer's measurement of what it hears from `identity`; with `since`
    // (rig::monotonicNow), only of what arrived after that moment.
    QJsonObject measure(const QString &identity, int hz, double seconds = 1.0, double settle = 0,
                        std::optional<double> since = std::nullopt);
    void leave();

private:
    void readAvailable();
    std::unique_ptr<QProcess> m_process;
    QList<QJsonObject> m_events;
    QByteArray m_buffer;
};

} // namespace rig

// The rig throws std::runtime_error; this turns it into a test failure.
#define RIG(statement)                                                                                                 \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
        } catch (const std::exception &rigFailure) {                                                                   \
            QFAIL(rigFailure.what());                                                                                  \
        }                                                                                                              \
    } while (false)
