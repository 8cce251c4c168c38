#pragma once

#include "OrderedJson.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct ApiOptions {
    // The limit for one whole exchange: connecting, sending and receiving.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Certificate authorities trusted in addition to the system's. Tests make
    // their own CA; the product leaves this empty.
    QList<QSslCertificate> extraCaCertificates;
    // The largest answer body kept; a larger or endless one is abandoned as
    // soon as it shows. A full page of messages (100 bodies of up to 4000
    // characters, escaped) stays well below it.
    qint64 maxAnswerBytes = 8 * 1024 * 1024;
};

// JSON-over-HTTPS client for one server address and an optional bearer
// token. Shared ownership keeps an Api alive while one of its requests is in
// flight, even after its owner has let go of it.
class Api : public std::enable_shared_from_this<Api> {
public:
    static std::shared_ptr<Api> create(QUrl server, std::optional<QString> token = std::nullopt,
                                       ApiOptions options = {});
    ~Api();
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;

    const QUrl &server() const { return m_server; }
    const std::optional<QString> &token() const { return m_token; }
    // Set once, when the sign-in answer has been read.
    void setToken(QString token) { m_token = std::move(token); }
    const ApiOptions &options() const { return m_options; }
    // The TLS settings of every connection this client opens (the event
    // stream uses them too).
    const QSslConfiguration &sslConfiguration() const { return m_ssl; }

    // Headers that every request carries.
    QList<QPair<QByteArray, QByteArray>> headers() const;

    // Sends a request to `path` (beginning with "/v1/", optionally with a
    // query). Returns the decoded JSON answer, or an undefined QJsonValue when
    // the answer body is empty. Throws ApiException (an answer over
    // maxAnswerBytes too), TimeoutFailure, TlsFailure or ConnectionFailure.
    QCoro::Task<QJsonValue> request(QString path, QString method = QStringLiteral("GET"),
                                    std::optional<OrderedJson> body = std::nullopt);

    // Abandons every exchange in progress; later requests fail at once.
    void close();
    bool isClosed() const { return m_closed; }

    // An identifier as one path segment. Ids from the server are
    // percent-encoded so that none can reach another endpoint or add a query;
    // "." and ".." throw DataError.
    static QString segment(const QString &id);

private:
    Api(QUrl server, std::optional<QString> token, ApiOptions options);
    QCoro::Task<QJsonValue> send(QNetworkReply *reply);

    QUrl m_server;
    std::optional<QString> m_token;
    ApiOptions m_options;
    QSslConfiguration m_ssl;
    // Owned by the application as well, so that one whose deferred deletion
    // never ran (the event loop had ended) still stops its network thread when
    // the application goes, instead of leaving it running through the exit.
    QPointer<QNetworkAccessManager> m_client;
    QSet<QNetworkReply *> m_inFlight;
    bool m_closed = false;
};

// Decodes an answer body as Api does: empty means undefined; anything else
// must be UTF-8 JSON. Throws FormatError.
QJsonValue decodeJsonBody(const QByteArray &body);
