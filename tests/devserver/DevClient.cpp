/*
 * Sends HTTPS requests and listens to a WebSocket on behalf of tests, blocking the caller by
 * running the Qt event loop, so a server on the same thread can answer meanwhile. A request ends
 * as a Reply, with its body parsed only when asked for; login goes through post, and post through
 * request. EventClient borrows the address and TLS settings of a DevClient, then queues text
 * frames in m_events, from which next and nothingArrivesWithin take them in arrival order.
 */
#include "DevClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// A body that does not parse gives a null document and so a null value, which object() and
// errorText() turn into empty results.
QJsonValue Reply::json() const
{
    const auto doc = QJsonDocument::fromJson(body);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return {};
}

DevClient::DevClient(const QUrl &base, const QSslCertificate &ca)
    : m_base(base)
    , m_tls(QSslConfiguration::defaultConfiguration())
    , m_nam(std::make_unique<QNetworkAccessManager>())
{
    // This replaces the default CA list, so a server certified by another CA fails the handshake.
    m_tls.setCaCertificates({ca});
}

Reply DevClient::request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                         const QString &token, int timeoutMs)
{
    QNetworkRequest req(m_base.resolved(QUrl(pathAndQuery)));
    req.setSslConfiguration(m_tls);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(m_nam->sendCustomRequest(req, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as context object, a timer still pending when the answer comes first dies with
    // the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    Reply out;
    out.elapsedMs = clock.elapsed();
    // On timeout the status stays 0 and error stays NoError; timedOut alone tells this case apart.
    if (!reply->isFinished()) {
        out.timedOut = true;
        reply->abort();
        return out;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.error = reply->error();
    return out;
}

Reply DevClient::post(const QString &path, const QJsonObject &body, const QString &token)
{
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

QString DevClient::login(const QString &username, const QString &password)
{
    const Reply r = post("/v1/login", {{"username", username}, {"password", password}});
    const QString token = r.object().value("token").toString();
    // qFail records the failure but does not leave the calling test, which goes on with the
    // returned token.
    if (r.status != 200 || token.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("login of %1 failed: %2 %3")
                                    .arg(username).arg(r.status).arg(QString::fromUtf8(r.body))),
                     __FILE__, __LINE__);
    return token;
}

EventClient::EventClient(const DevClient &client, const QString &token)
    : m_socket(std::make_unique<QWebSocket>())
{
    QUrl url = client.base();
    url.setScheme("wss");
    url.setPath("/v1/events");
    QNetworkRequest req(url);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    m_socket->setSslConfiguration(client.tls());
    QObject::connect(m_socket.get(), &QWebSocket::connected, [this] { m_connected = true; });
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
        m_events.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    m_socket->open(req);
}

EventClient::~EventClient()
{
    // The lambdas capture this, and m_events is destroyed before m_socket, so they are cut off
    // before the socket goes down.
    m_socket->disconnect();
    m_socket->abort();
}

bool EventClient::waitConnected(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

bool EventClient::waitDisconnected(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

QJsonObject EventClient::next(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_events.isEmpty(); }, timeoutMs))
        return {};
    return m_events.takeFirst();
}

// Success costs the whole window, while an event ends the wait early. An event queued before the
// call counts too.
bool EventClient::nothingArrivesWithin(int windowMs)
{
    if (!QTest::qWaitFor([this] { return !m_events.isEmpty(); }, windowMs))
        return true;
    m_events.removeFirst();
    return false;
}
