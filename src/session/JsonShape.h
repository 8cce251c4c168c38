#pragma once

#include "api/Failures.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// Checks on the shape of what the server sent; a mismatch is a DataError
// naming the thing that was expected.
namespace jsonshape {

inline DataError unexpected(const char *what)
{
    return DataError(QStringLiteral("Сервер надіслав %1 у неочікуваному форматі.").arg(QString::fromUtf8(what)));
}

inline QJsonObject object(const QJsonValue &value, const char *what)
{
    if (!value.isObject())
        throw unexpected(what);
    return value.toObject();
}

inline QString text(const QJsonValue &value, const char *what)
{
    if (!value.isString())
        throw unexpected(what);
    return value.toString();
}

inline QList<QJsonObject> objects(const QJsonValue &value, const char *what)
{
    if (!value.isArray())
        throw unexpected(what);
    QList<QJsonObject> list;
    for (const QJsonValue &element : value.toArray())
        list.append(object(element, what));
    return list;
}

} // namespace jsonshape
