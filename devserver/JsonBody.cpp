/*
 * Reads members out of a JSON request body and turns malformed input into an ApiError with status
 * 400, so callers never see a half-valid value.
 */
#include "JsonBody.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace devserver::json {

QJsonObject object(const QByteArray &body)
{
    QJsonParseError err;
    const auto doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        throw ApiError{400, QStringLiteral("Некоректний JSON у запиті")};
    if (!doc.isObject())
        throw ApiError{400, QStringLiteral("Тіло запиту має бути JSON-об’єктом")};
    return doc.object();
}

static ApiError wrongType(const QString &key, const QString &what)
{
    return ApiError{400, QStringLiteral("Поле «%1» має бути %2").arg(key, what)};
}

QString text(const QJsonObject &obj, const QString &key)
{
    const auto v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        throw ApiError{400, QStringLiteral("Бракує поля «%1»").arg(key)};
    if (!v.isString())
        throw wrongType(key, QStringLiteral("текстом"));
    return v.toString();
}

std::optional<QString> optionalText(const QJsonObject &obj, const QString &key)
{
    // A missing key reads as undefined, and it counts the same as an explicit null.
    const auto v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw wrongType(key, QStringLiteral("текстом"));
    return v.toString();
}

qint64 integer(const QJsonObject &obj, const QString &key)
{
    const auto v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        throw ApiError{400, QStringLiteral("Бракує поля «%1»").arg(key)};
    // Qt keeps integral literals exact; anything with a fraction arrives as a double.
    const double d = v.toDouble(std::nan(""));
    // A value that is not a number becomes NaN, which fails the trunc comparison too. So 3.0
    // passes as 3, while 3.5 and "3" are refused. The 9.0e15 bound stays below 2^53, where a
    // double still holds each integer exactly.
    if (!v.isDouble() || std::trunc(d) != d || std::abs(d) > 9.0e15)
        throw wrongType(key, QStringLiteral("цілим числом"));
    return v.toInteger();
}

qsizetype codePoints(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A surrogate pair is two QChars but one code point, so "a😀" has size 3 and counts as 2. A
        // lone surrogate counts as one.
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

} // namespace devserver::json
