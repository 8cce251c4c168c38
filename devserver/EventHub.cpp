/*
 * Keeps the authorised event sockets and sends frames to them by user, by session or to all. Each
 * socket becomes a child of the hub and leaves the list through its own disconnected signal,
 * however the connection ended. Rejected sockets are closed without ever being listed.
 */
#include "EventHub.h"

#include <QJsonDocument>
#include <QTimer>

namespace devserver {

EventHub::~EventHub()
{
    // The sockets die with us; their disconnects must not reach a half-destroyed hub.
    for (QWebSocket *socket : findChildren<QWebSocket *>())
        socket->disconnect(this);
}

void EventHub::add(std::unique_ptr<QWebSocket> owned, const QString &userId, const QByteArray &tokenKey)
{
    QWebSocket *socket = owned.release();
    socket->setParent(this);
    // A socket that is already disconnected would not signal it again, so its entry would stay in
    // the list for good.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater(); // the peer left before we got to it
        return;
    }
    // The entry is added before opened and removed before closed, so count() is already right when
    // a listener asks.
    m_connections.append(Connection{socket, userId, tokenKey});
    connect(socket, &QWebSocket::disconnected, this, [this, socket, userId] {
        const auto removed = m_connections.removeIf([socket](const Connection &c) { return c.socket == socket; });
        socket->deleteLater();
        if (removed)
            Q_EMIT closed(userId);
    });
    Q_EMIT opened(userId);
}

// The socket deletes itself once disconnected; neither opened nor closed is emitted for it.
void EventHub::reject(std::unique_ptr<QWebSocket> owned)
{
    QWebSocket *socket = owned.release();
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    closeSoon(socket, kUnauthorizedCloseCode, QStringLiteral("Потрібна авторизація"));
}

void EventHub::closeSoon(QWebSocket *socket, int code, const QString &reason)
{
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    // A peer that never answers the close frame must not keep the socket forever.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
}

// The event is serialised once for all receivers. A user with several streams gets it on each.
void EventHub::send(const QStringList &userIds, const QJsonObject &event)
{
    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    for (const Connection &c : std::as_const(m_connections)) {
        if (userIds.contains(c.userId))
            c.socket->sendTextMessage(text);
    }
}

void EventHub::broadcast(const QByteArray &frame, bool binary)
{
    for (const Connection &c : std::as_const(m_connections)) {
        if (binary)
            c.socket->sendBinaryMessage(frame);
        else
            c.socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

// Matches the session, not the user: streams opened with the user's other tokens stay open.
void EventHub::closeToken(const QByteArray &tokenKey)
{
    for (const Connection &c : std::as_const(m_connections)) {
        if (c.tokenKey == tokenKey)
            closeSoon(c.socket, kUnauthorizedCloseCode, QStringLiteral("Сеанс завершено"));
    }
}

void EventHub::dropAll(bool abrupt)
{
    // Closing may emit disconnected synchronously, which edits the list.
    const auto connections = m_connections;
    for (const Connection &c : connections) {
        if (abrupt)
            c.socket->abort();
        else
            closeSoon(c.socket, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Сервер закрив з’єднання"));
    }
}

} // namespace devserver
