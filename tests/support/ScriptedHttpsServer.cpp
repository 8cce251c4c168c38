/*
 * Answers HTTPS requests on a loopback port by passing each parsed request to the test's handler
 * and acting on the Response it returns. serve() collects the bytes of one connection, cuts
 * complete requests out of them and records each before the handler runs, so even an unanswered
 * request is counted. Endless answers continue in stream(), which tops up the socket as it drains.
 * All of this is driven by signals, so a test has to keep the event loop running while it waits.
 */
#include "ScriptedHttpsServer.h"

#include <QSslConfiguration>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

ScriptedHttpsServer::ScriptedHttpsServer(const TestTls &tls, QObject *parent) : QObject(parent)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(tls.cert);
    config.setPrivateKey(tls.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // the client presents no certificate
    m_server.setSslConfiguration(config);
    // Until a test sets its own handler, each request gets status 200 and an empty JSON object.
    m_handler = [](const Request &) { return Response{200, "{}"}; };
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Several connections may be queued by the time this runs, so the queue is emptied rather
        // than read once.
        while (m_server.hasPendingConnections())
            serve(qobject_cast<QSslSocket *>(m_server.nextPendingConnection()));
    });
    // Port 0 lets the system pick a free port, which port() reads back; parallel test runs
    // therefore do not collide.
    m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedHttpsServer::port() const
{
    return m_server.serverPort();
}

QString ScriptedHttpsServer::baseUrl() const
{
    return QStringLiteral("https://localhost:%1").arg(port());
}

void ScriptedHttpsServer::serve(QSslSocket *socket)
{
    // Shared with the readyRead lambda, so the bytes of a half-received request survive from one
    // signal to the next.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::disconnected, this, [this] { ++m_closed; });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // One read may bring part of a request or several at once. The loop handles each complete
        // one and returns when the rest has to wait for more bytes.
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            // Splitting at the line feed leaves a carriage return at the end, which trimmed()
            // removes. value() gives an empty array for a missing part instead of asserting.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // The 4 is the blank-line separator. With headerEnd 100 and a length of 20, 124 bytes
            // are needed; with fewer, nothing is removed and the request is parsed again from the
            // start on the next read.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);
            m_requests.append(request);

            const Response response = m_handler(request);
            if (response.hang)
                return;
            if (response.close) {
                socket->disconnectFromHost();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            out += "Content-Type: application/json\r\n";
            for (const auto &[name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            if (response.endless) {
                if (response.announcedLength >= 0)
                    out += "Content-Length: " + QByteArray::number(response.announcedLength) + "\r\n";
                out += "Connection: close\r\n\r\n" + response.body;
                socket->write(out);
                stream(socket);
                return;
            }
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            out += response.body;
            if (response.delayMs > 0) {
                // The client may leave during the delay and the socket then deletes itself, so the
                // timer must not hold a plain pointer.
                QPointer<QSslSocket> guard(socket);
                QTimer::singleShot(response.delayMs, this, [guard, out] {
                    if (guard)
                        guard->write(out);
                });
            } else {
                socket->write(out);
            }
        }
    });
}

void ScriptedHttpsServer::stream(QSslSocket *socket)
{
    // Keeps about a megabyte queued until the client goes away.
    const QByteArray filler(64 * 1024, '7');
    // m_streamed counts for the whole server, so kStreamCap limits all endless answers together:
    // 256 MiB is 4096 fillers of 64 KiB.
    auto refill = [this, socket, filler] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->encryptedBytesToWrite() + socket->bytesToWrite() < 1024 * 1024
               && m_streamed < kStreamCap) {
            socket->write(filler);
            m_streamed += filler.size();
        }
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, this, refill);
    refill();
}
