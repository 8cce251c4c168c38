/*
 * Runs one signalling WebSocket from handshake to close on the Qt event loop. join() opens the
 * socket and waits on a Pending that is settled by the first frame, an abort or a timeout. Frames
 * after the first are queued until release(), then pass through dispatch(), which keeps tokens and
 * pongs for itself and emits the rest. Ping, quiet and pong timers watch a joined link. When the
 * link dies, close() runs before lost() is emitted, so a receiver finds the timers stopped and the
 * socket gone.
 */
#include "signal/SignalClient.h"

#include "signal/Pending.h"
#include "signal/SignalProtocol.h"

#include "api/Failures.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QCoroNetworkReply>

using namespace std::chrono_literals;

namespace media::lk {

namespace {

// The JS SDK's limit for a whole signalling connect.
constexpr auto joinTimeout = 15s;
// Limits the HTTP request that follows a refused connect, so such a join can take almost 15 s plus
// 5 s before it throws.
constexpr auto validateTimeout = 5s;
// The server answers a ping at once. Waiting for the whole ping timeout
// (15 s) would leave the user in a silent call for that long when the
// network goes away; a ping still unanswered after this long means the link
// is down, noticed within one ping interval plus this.
constexpr auto pongDeadline = 2s;

// Kept apart from TimeoutFailure so that join() can tell a broken connect, which is worth asking
// the server about, from plain silence.
struct JoinAborted {};

QString unreachableText()
{
    return QStringLiteral("Не вдалося з’єднатися із сервером голосового зв’язку.");
}

} // namespace

SignalClient::SignalClient(QObject *parent) : QObject(parent)
{
    connect(&m_pingTimer, &QTimer::timeout, this, &SignalClient::sendPing);
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, [this]() {
        // Nothing heard for the server's ping timeout: the link is dead even
        // if TCP has not noticed yet.
        close();
        emit lost();
    });
    m_pongTimer.setSingleShot(true);
    connect(&m_pongTimer, &QTimer::timeout, this, [this]() {
        close();
        emit lost();
    });
}

// A join() still waiting is failed here, but Pending resumes it later from the event loop. By then
// its QPointer is null, and it throws without touching members.
SignalClient::~SignalClient()
{
    if (m_joinAborted)
        m_joinAborted();
    close();
}

bool SignalClient::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// The arguments are taken by value because the coroutine outlives the caller's expression. Any
// earlier connection is dropped first, and on success frames stay held until release().
QCoro::Task<livekit::JoinResponse> SignalClient::join(QUrl url, QString token)
{
    // Checked before the token is put into a request, so an unencrypted remote address never
    // receives it.
    requireEncryptedUnlessLoopback(url);
    QPointer<SignalClient> self(this);
    close();
    m_closing = false;
    m_refreshedToken.clear();

    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
    m_socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &SignalClient::onFrame);
    connect(m_socket, &QWebSocket::disconnected, this, &SignalClient::onClosed);
    // An error and a disconnect may both arrive for one failure. The second changes nothing, since
    // a Pending settles only once.
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this]() {
        if (m_joinAborted)
            m_joinAborted();
    });

    Pending<QByteArray> first;
    first.timeoutAfter(joinTimeout, [] { return TimeoutFailure(); });
    // The lambdas hold copies of the Pending, which share one state with the local one awaited
    // below.
    m_firstFrame = [first](const QByteArray &frame) mutable { first.resolve(frame); };
    m_joinAborted = [first]() mutable { first.fail(JoinAborted{}); };

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    m_socket->open(request);

    QByteArray frame;
    bool refused = false;
    bool timedOut = false;
    try {
        frame = co_await first;
    } catch (const JoinAborted &) {
        refused = true;
    } catch (const TimeoutFailure &) {
        timedOut = true;
    }
    if (!self)
        throw ConnectionFailure(unreachableText());
    m_firstFrame = nullptr;
    m_joinAborted = nullptr;

    if (refused) {
        // Qt closes with this code when a message passes our limit.
        const bool tooBig = m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
        // The close code had to be read before this, because close() drops the socket.
        close();
        if (tooBig)
            throw ConnectionFailure(QStringLiteral("Сервер голосового зв’язку надіслав завелике повідомлення."));
        // refusalText() uses no members, so this wait is harmless even if the client is destroyed
        // meanwhile; afterwards only locals are used.
        const QString text = co_await refusalText(url, token);
        throw ConnectionFailure(text);
    }
    if (timedOut) {
        close();
        throw ConnectionFailure(QStringLiteral("Сервер голосового зв’язку не відповів вчасно."));
    }

    const auto response = decode(frame);
    if (response && response->message_case() == livekit::SignalResponse::kJoin) {
        const livekit::JoinResponse &join = response->join();
        // If either value is zero or negative, no pings are sent and silence is not watched.
        if (join.ping_interval() > 0 && join.ping_timeout() > 0)
            startKeepAlive(join.ping_interval(), join.ping_timeout());
        co_return join;
    }
    close();
    if (response && response->message_case() == livekit::SignalResponse::kLeave)
        throw ConnectionFailure(leaveReasonText(response->leave().reason()));
    throw ConnectionFailure(QStringLiteral("Сервер голосового зв’язку відповів незрозуміло."));
}

QCoro::Task<QString> SignalClient::refusalText(QUrl url, QString token)
{
    // The upgrade only tells us it failed; the server explains itself on a
    // plain HTTP request with the same address and token.
    QNetworkAccessManager network;
    // As the API client: a redirect must never carry the token to another host.
    network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkRequest request(validateUrl(url));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.get(request);
    const bool finished = co_await qCoro(reply).waitForFinished(validateTimeout);
    // Reads as 0 when no HTTP response arrived, which is treated below as an unreachable server.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!finished)
        reply->abort();
    reply->deleteLater();
    if (!finished || status == 0)
        co_return unreachableText();
    if (status == 401 || status == 403)
        co_return QStringLiteral("Сервер голосового зв’язку не прийняв запрошення до кімнати.");
    if (status == 404)
        co_return QStringLiteral("Сервер голосового зв’язку не знайшов цієї кімнати.");
    // The server accepts the token over HTTP, so the upgrade failed for some other reason and the
    // connection itself is blamed.
    if (status >= 200 && status < 300)
        co_return unreachableText();
    co_return QStringLiteral("Сервер голосового зв’язку відмовив у з’єднанні (код %1).").arg(status);
}

// A request made while the socket is not connected is dropped silently, not queued.
void SignalClient::send(const livekit::SignalRequest &request)
{
    if (isOpen())
        m_socket->sendBinaryMessage(encode(request));
}

void SignalClient::leave()
{
    if (!m_socket)
        return;
    livekit::SignalRequest request;
    request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    send(request);
    // Set before the socket closes, so that onClosed() does not report our own departure as a
    // loss.
    m_closing = true;
    stopKeepAlive();
    // A regular close, unlike the abort() in close(), does not discard the leave message still
    // waiting to be written.
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
}

// May be called repeatedly and with no socket. Frames still held are thrown away.
void SignalClient::close()
{
    m_closing = true;
    m_holding = false;
    m_held.clear();
    stopKeepAlive();
    if (!m_socket)
        return;
    // Disconnected before abort(), whose signals would otherwise re-enter onClosed(). Deletion is
    // deferred because this can run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void SignalClient::onFrame(const QByteArray &frame)
{
    if (m_firstFrame) {
        // Emptying the member sends the next frame down the normal path. The waiting join()
        // resumes only later, so holding must begin before delivery or frames arriving in between
        // would be dispatched too early.
        auto deliver = std::exchange(m_firstFrame, nullptr);
        m_joinAborted = nullptr;
        m_holding = true;
        deliver(frame);
        return;
    }
    // The interval is 0 while keep-alive is off, and starting the timer then would fire it at once
    // and close the link.
    if (m_quietTimer.interval() > 0)
        m_quietTimer.start();
    // Anything from the server shows the link is alive.
    m_pongTimer.stop();
    if (m_holding)
        m_held.append(frame);
    else
        dispatch(frame);
}

void SignalClient::release()
{
    QPointer<SignalClient> self(this);
    m_holding = false;
    // Each dispatch may run code that deletes this client, closes it or joins again, so all three
    // conditions are checked anew for every frame.
    while (self && !m_holding && !m_held.isEmpty())
        dispatch(m_held.takeFirst());
}

void SignalClient::dispatch(const QByteArray &frame)
{
    const auto response = decode(frame);
    if (!response)
        return;
    switch (response->message_case()) {
    case livekit::SignalResponse::kRefreshToken:
        m_refreshedToken = QString::fromStdString(response->refresh_token());
        return;
    case livekit::SignalResponse::kPongResp:
        // The server echoes our own send time, so only the local clock matters: sent at 1000 and
        // handled at 1045 gives 45 ms.
        m_rttMs = QDateTime::currentMSecsSinceEpoch() - response->pong_resp().last_ping_timestamp();
        return;
    // Carries nothing we keep; its arrival has already stopped the pong timer in onFrame().
    case livekit::SignalResponse::kPong:
        return;
    default:
        emit message(*response);
    }
}

void SignalClient::onClosed()
{
    // While joining, the failure reaches the caller as an exception from join(), so lost() is not
    // emitted.
    if (m_joinAborted) {
        m_joinAborted();
        return;
    }
    if (m_closing)
        return;
    close();
    emit lost();
}

// With an interval of 10 and a timeout of 20, a ping leaves every 10 s and 20 s without a frame
// ends the connection.
void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds)
{
    m_pingTimer.start(std::chrono::seconds(intervalSeconds));
    m_quietTimer.setInterval(std::chrono::seconds(timeoutSeconds));
    m_quietTimer.start();
}

void SignalClient::stopKeepAlive()
{
    m_pingTimer.stop();
    m_quietTimer.stop();
    m_quietTimer.setInterval(0);
    m_pongTimer.stop();
}

void SignalClient::sendPing()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    livekit::SignalRequest request;
    request.mutable_ping_req()->set_timestamp(now);
    request.mutable_ping_req()->set_rtt(m_rttMs.value_or(0));
    send(request);
    // Servers from before the Ping message answer only this one.
    livekit::SignalRequest legacy;
    legacy.set_ping(now);
    send(legacy);
    // A running deadline is left alone, since pings sent more often than it expires would keep
    // pushing it back. It is capped by the quiet timeout: 15 s gives 2 s, 1 s gives 1 s.
    if (!m_pongTimer.isActive())
        m_pongTimer.start(std::min<std::chrono::milliseconds>(pongDeadline, m_quietTimer.intervalAsDuration()));
}

} // namespace media::lk
