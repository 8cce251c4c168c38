#pragma once

#include "TestTls.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslServer>

#include <functional>

// A minimal HTTPS/1.1 server on loopback whose answers a test scripts, for
// checking exact requests and exact failure answers of the client.
class ScriptedHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body = {};
    };
    struct Response {
        int status = 200;
        QByteArray body = {};
        bool hang = false; // accept, read, never answer
        bool close = false; // close the connection without an answer
        int delayMs = 0; // answer after this long
        QList<QPair<QByteArray, QByteArray>> headers = {}; // sent besides the content headers
        // After `body`, filler bytes until the client goes away (an endless
        // answer, capped at kStreamCap). `announcedLength` is sent as the
        // Content-Length; -1 sends none, so the answer ends only with the
        // connection.
        bool endless = false;
        qint64 announcedLength = -1;
    };
    static constexpr qint64 kStreamCap = 256 * 1024 * 1024;
    using Handler = std::function<Response(const Request &)>;

    explicit ScriptedHttpsServer(const TestTls &tls, QObject *parent = nullptr);
    quint16 port() const;
    QString baseUrl() const; // "https://localhost:<port>"
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request> &requests() const { return m_requests; }
    // Connections the client has closed, and bytes of endless answers sent.
    int closedConnections() const { return m_closed; }
    qint64 streamedBytes() const { return m_streamed; }

private:
    void serve(QSslSocket *socket);
    void stream(QSslSocket *socket);

    QSslServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    int m_closed = 0;
    qint64 m_streamed = 0;
};
