/*
 * Speaks HTTP over TLS on top of Qt's abstract server, writing responses by hand so that faults
 * can delay, replace or lose them. handleRequest converts and reports a request, then either
 * checks a WebSocket upgrade or takes a fault and goes on to finish. finish runs the handler,
 * applies the fault and passes what is left to write. A refused upgrade is kept in m_refusal until
 * the base class asks missingHandler to answer.
 */
#include "HttpFront.h"

#include "Faults.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QTimer>

namespace devserver {

// A value that is neither an object nor an array gives an empty body.
HttpResponse HttpResponse::json(const QJsonValue &value, int status)
{
    QByteArray body;
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return HttpResponse{status, body};
}

HttpResponse HttpResponse::error(int status, const QString &message)
{
    return json(QJsonObject{{"error", message}}, status);
}

HttpResponse HttpResponse::noContent()
{
    return HttpResponse{204, {}, {}};
}

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Faults may use any status, so unlisted ones get a filler phrase: 418 is sent as "418 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

HttpRequest convert(const QHttpServerRequest &r)
{
    HttpRequest out;
    out.method = methodName(r.method());
    out.path = r.url().path();
    // Kept encoded so that an escaped "&" inside a value is not taken for a separator.
    out.query = r.url().query(QUrl::FullyEncoded);
    out.headers = r.headers();
    out.body = r.body();
    return out;
}

} // namespace

// The first match wins. A missing header and an empty one look the same.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpFront::HttpFront(Faults &faults, Handler handler, UpgradeCheck upgradeCheck, Observer observer, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_faults(faults)
    , m_handler(std::move(handler))
    , m_upgradeCheck(std::move(upgradeCheck))
    , m_observer(std::move(observer))
{
}

bool HttpFront::listen(const QSslConfiguration &tls, const QHostAddress &address, quint16 port)
{
    auto server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // Listening comes before bind, as Qt expects, and settles the real port when 0 was asked for.
    if (!server->listen(address, port)) {
        delete server;
        return false;
    }
    m_port = server->serverPort();
    bind(server);
    return true;
}

quint16 HttpFront::port() const
{
    return m_port;
}

bool HttpFront::handleRequest(const QHttpServerRequest &qreq, QTcpSocket *socket)
{
    const HttpRequest request = convert(qreq);
    m_observer(request);

    // Connection may list several tokens, such as "keep-alive, Upgrade", so it is searched rather
    // than compared whole.
    if (request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && request.header("connection").toLower().contains("upgrade")) {
        // Returning false makes the base class refuse the upgrade through missingHandler.
        m_refusal = m_upgradeCheck(request);
        return !m_refusal;
    }

    // The fault is taken once, here, so a delayed request is not counted again when finish
    // resumes. QPointer turns null if the socket is deleted during the delay.
    finish(QPointer<QTcpSocket>(socket), request, m_faults.take(request.method, request.path));
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // The base class closes the connection after this.
    write(socket, m_refusal.value_or(HttpResponse::error(400, QStringLiteral("Некоректний запит"))), true);
    // Cleared so that a later bad request gets the plain 400 and not this refusal.
    m_refusal.reset();
}

// Plays one request to its end. With dropping().afterEffect() the handler runs, its response is
// discarded and the connection is aborted, so the client must retry something already done.
void HttpFront::finish(const QPointer<QTcpSocket> &socket, const HttpRequest &request, const std::optional<Fault> &fault)
{
    if (fault && fault->delayMs > 0) {
        // With the delay set to zero the second pass goes straight on; a fault that only delays
        // then gives the normal answer.
        Fault rest = *fault;
        rest.delayMs = 0;
        QTimer::singleShot(fault->delayMs, this, [this, socket, request, rest] { finish(socket, request, rest); });
        return;
    }

    const bool replaced = fault && (fault->drop || fault->hang || fault->status != 0);
    // A client that went away meanwhile does not undo its request.
    HttpResponse response;
    if (!replaced || fault->takeEffect)
        response = handle(request);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;

    if (fault && fault->drop) {
        socket->abort();
        return;
    }
    if (fault && fault->hang)
        return; // the connection stays open until the client gives up
    if (fault && fault->status != 0) {
        response = HttpResponse{fault->status, fault->body};
        // With no body to describe, the Content-Type header is left out.
        if (fault->body.isEmpty())
            response.contentType.clear();
    }
    write(socket, response, request.header("connection").compare("close", Qt::CaseInsensitive) == 0);
}

// No exception may escape into Qt's event loop, so whatever the handler throws is logged and
// becomes a 500. An ApiError that got this far would land in the second catch, as it does not
// derive from std::exception.
HttpResponse HttpFront::handle(const HttpRequest &request)
{
    try {
        return m_handler(request);
    } catch (const std::exception &e) {
        qWarning("devserver: %s %s failed: %s", request.method.constData(), qPrintable(request.path), e.what());
    } catch (...) {
        qWarning("devserver: %s %s failed", request.method.constData(), qPrintable(request.path));
    }
    return HttpResponse::error(500, QStringLiteral("Внутрішня помилка сервера"));
}

void HttpFront::write(QTcpSocket *socket, const HttpResponse &response, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // On a kept-alive connection the length tells the client where the body ends. HTTP forbids the
    // header on 1xx and 204, and a 204 has its body dropped below as well.
    if (response.status != 204 && response.status >= 200)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    if (response.status != 204)
        out += response.body;
    socket->write(out);
    // disconnectFromHost waits until the buffered response has been written.
    if (close)
        socket->disconnectFromHost();
}

} // namespace devserver
