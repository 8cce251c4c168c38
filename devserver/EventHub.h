/*
 * Declares the registry of live event streams, which takes over sockets after the handshake,
 * delivers events to them and reports when they come and go.
 */
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QWebSocket>

#include <memory>

namespace devserver {

// The open event-stream sockets, by user.
class EventHub : public QObject {
    Q_OBJECT
public:
    // Codes from 4000 to 4999 are left to applications by the WebSocket protocol.
    static constexpr int kUnauthorizedCloseCode = 4001;

    using QObject::QObject;
    ~EventHub() override;

    // Takes ownership. A socket that has already disconnected is discarded and opened is not
    // emitted.
    void add(std::unique_ptr<QWebSocket> socket, const QString &userId, const QByteArray &tokenKey);
    // Closes a connection whose handshake carried no valid token.
    void reject(std::unique_ptr<QWebSocket> socket);

    void send(const QStringList &userIds, const QJsonObject &event);
    void broadcast(const QByteArray &frame, bool binary);
    void closeToken(const QByteArray &tokenKey);
    void dropAll(bool abrupt);
    int count() const { return int(m_connections.size()); }

Q_SIGNALS:
    void opened(const QString &userId);
    // Emitted after the connection has left the list.
    void closed(const QString &userId);

private:
    void closeSoon(QWebSocket *socket, int code, const QString &reason);

    struct Connection {
        // Not owned through this pointer: the hub is the socket's QObject parent.
        QWebSocket *socket;
        QString userId;
        QByteArray tokenKey;
    };
    QList<Connection> m_connections;
};

} // namespace devserver
