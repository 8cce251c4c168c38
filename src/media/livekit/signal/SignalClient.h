#pragma once

#include "livekit_signal.pb.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QWebSocket;

namespace media::lk {

template<typename T>
class Pending;

// One signalling connection to a LiveKit server: a WebSocket carrying one
// protobuf message per binary frame. Keeps itself alive with LiveKit's
// application pings and reports a connection that closed or went quiet.
class SignalClient : public QObject {
    Q_OBJECT
public:
    // Far beyond any message LiveKit sends (a join into a crowded room is
    // well under a MiB); anything larger closes the connection unread.
    static constexpr qint64 maxMessageSize = 8 << 20;

    explicit SignalClient(QObject *parent = nullptr);
    ~SignalClient() override;

    // Opens the connection and returns the server's first message. Throws
    // ConnectionFailure with a sentence for the user when the server cannot
    // be reached, refuses the token, does not answer in time or turns us away.
    QCoro::Task<livekit::JoinResponse> join(QUrl url, QString token);

    // Messages that follow the JoinResponse are held until the owner has
    // set itself up for them; this delivers them and every later one.
    void release();

    bool isOpen() const;
    void send(const livekit::SignalRequest &request);
    // Tells the server we are leaving, then closes.
    void leave();
    // Closes without a word (the server keeps our session for a resume).
    void close();

    // The newest token the server handed out, for reconnecting.
    QString refreshedToken() const { return m_refreshedToken; }
    std::optional<qint64> roundTripMs() const { return m_rttMs; }

signals:
    // Every message after the JoinResponse, in arrival order.
    void message(const livekit::SignalResponse &response);
    // The connection closed, failed or went quiet without us closing it.
    void lost();

private:
    void onFrame(const QByteArray &frame);
    void dispatch(const QByteArray &frame);
    void onClosed();
    void sendPing();
    void startKeepAlive(int intervalSeconds, int timeoutSeconds);
    void stopKeepAlive();
    QCoro::Task<QString> refusalText(QUrl url, QString token);

    QWebSocket *m_socket = nullptr;
    std::function<void(const QByteArray &)> m_firstFrame; // set while joining
    std::function<void()> m_joinAborted;
    QTimer m_pingTimer;
    QTimer m_quietTimer;
    QTimer m_pongTimer; // a ping waiting for its answer
    QList<QByteArray> m_held;
    bool m_holding = false;
    QString m_refreshedToken;
    std::optional<qint64> m_rttMs;
    bool m_closing = false;
};

} // namespace media::lk
