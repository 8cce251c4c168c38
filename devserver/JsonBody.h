#pragma once

#include "ApiError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace devserver::json {

// The request body as a JSON object; throws ApiError(400) otherwise.
QJsonObject object(const QByteArray &body);

// A required text member; throws ApiError(400) when missing or not text.
QString text(const QJsonObject &obj, const QString &key);
// An optional text member: none when missing or null; throws when of another type.
std::optional<QString> optionalText(const QJsonObject &obj, const QString &key);
// A required integer member (a JSON number without a fractional part).
qint64 integer(const QJsonObject &obj, const QString &key);

// Length in Unicode code points, the unit users count characters in.
qsizetype codePoints(const QString &s);

} // namespace devserver::json
