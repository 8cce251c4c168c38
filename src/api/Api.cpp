#include "Api.h"

#include "Failures.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QCoroNetworkReply>

namespace {

const QString kMalformedAnswer = QStringLiteral("Сервер повернув некоректну відповідь");
const QString kServerError = QStringLiteral("Помилка сервера");
const QString kTooLarge = QStringLiteral("Сервер надіслав завелику відповідь.");

[[noreturn]] void throwNetworkFailure(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsFailure(QStringLiteral("Не вдалося встановити захищене з’єднання з сервером."));
    case QNetworkReply::TimeoutError:
        throw TimeoutFailure();
    default:
        throw ConnectionFailure(QStringLiteral("Немає з’єднання з сервером."));
    }
}

} // namespace

QJsonValue decodeJsonBody(const QByteArray &body)
{
    if (body.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QByteArrayView text(body);
    if (text.startsWith("\xEF\xBB\xBF")) // a byte order mark is not part of the JSON
        text = text.sliced(3);
    if (!text.isValidUtf8())
        throw FormatError(kMalformedAnswer);
    // QJsonDocument holds only objects and lists; wrapping the text in a list
    // lets a bare text, number or boolean through as well. One copy, made
    // once: answers may be megabytes long.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw FormatError(kMalformedAnswer);
    return doc.array().first();
}

std::shared_ptr<Api> Api::create(QUrl server, std::optional<QString> token, ApiOptions options)
{
    return std::shared_ptr<Api>(new Api(std::move(server), std::move(token), std::move(options)));
}

Api::Api(QUrl server, std::optional<QString> token, ApiOptions options)
    : m_server(std::move(server)), m_token(std::move(token)), m_options(std::move(options)),
      m_client(new QNetworkAccessManager(QCoreApplication::instance()))
{
    // Reading the system's CA store is costly: once per client is enough.
    m_ssl = QSslConfiguration::defaultConfiguration();
    if (!m_options.extraCaCertificates.isEmpty())
        m_ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_options.extraCaCertificates);
    // A redirect must never carry the token to another host.
    m_client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

Api::~Api()
{
    close();
}

QList<QPair<QByteArray, QByteArray>> Api::headers() const
{
    QList<QPair<QByteArray, QByteArray>> result{{"Content-Type", "application/json"}};
    if (m_token)
        result.append({"Authorization", "Bearer " + m_token->toUtf8()});
    return result;
}

QString Api::segment(const QString &id)
{
    // QUrl decodes %2E back to "." and then resolves dot segments, so these
    // two can only be refused.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw DataError(QStringLiteral("Сервер надіслав некоректний ідентифікатор."));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<QJsonValue> Api::request(QString path, QString method, std::optional<OrderedJson> body)
{
    auto self = shared_from_this(); // keeps the client alive until the answer
    if (m_closed || !m_client)
        throw ConnectionFailure(QStringLiteral("З’єднання з сервером закрито."));

    const QUrl url = m_server.resolved(QUrl(path, QUrl::StrictMode));
    QNetworkRequest req(url);
    for (const auto &[name, value] : headers())
        req.setRawHeader(name, value);
    QByteArray payload;
    if (body) {
        req.setRawHeader("Content-Type", "application/json; charset=utf-8");
        payload = body->toJson();
    }
    req.setSslConfiguration(m_ssl);

    QNetworkReply *reply = m_client->sendCustomRequest(req, method.toLatin1(), payload);
    co_return co_await send(reply);
}

QCoro::Task<QJsonValue> Api::send(QNetworkReply *reply)
{
    auto self = shared_from_this();
    m_inFlight.insert(reply);
    QPointer<QNetworkReply> guard(reply);
    // An answer over the limit is abandoned as soon as it shows, by its
    // announced length or by what has arrived, instead of being read whole.
    auto tooLarge = std::make_shared<bool>(false);
    auto checkSize = [reply, tooLarge, limit = m_options.maxAnswerBytes] {
        if (*tooLarge)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() > limit || (announced.isValid() && announced.toLongLong() > limit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, checkSize);

    const bool finished = co_await qCoro(reply).waitForFinished(m_options.timeout);
    if (guard)
        m_inFlight.remove(reply);
    if (!finished) {
        // Cancelled, so that a late or endless answer is not read any further.
        if (guard) {
            reply->abort();
            reply->deleteLater();
        }
        throw TimeoutFailure();
    }
    if (!guard)
        throw ConnectionFailure(QStringLiteral("З’єднання з сервером закрито."));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*tooLarge)
        throw ApiException(status.toInt(), kTooLarge);
    if (!status.isValid())
        throwNetworkFailure(reply);
    const int code = status.toInt();

    QJsonValue value;
    try {
        value = decodeJsonBody(reply->readAll());
    } catch (const FormatError &) {
        throw ApiException(code, kMalformedAnswer);
    }
    if (code >= 200 && code <= 299)
        co_return value;
    if (value.isObject()) {
        const QJsonValue error = value.toObject().value(QStringLiteral("error"));
        if (!error.isUndefined() && !error.isNull())
            throw ApiException(code, error.isString() ? error.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    }
    throw ApiException(code, kServerError);
}

void Api::close()
{
    if (m_closed)
        return;
    m_closed = true;
    const auto replies = m_inFlight;
    m_inFlight.clear();
    for (QNetworkReply *reply : replies)
        reply->abort();
    if (m_client)
        m_client->deleteLater();
}
