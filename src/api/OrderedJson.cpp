/*
 * Builds compact JSON text by hand: each value becomes its final bytes when it is added, and
 * toJson only joins those bytes to their quoted keys in the order of adding. Nested objects and
 * arrays go through QJsonDocument, so inside them keys are sorted and 1.0 is written as 1; the
 * fixed order and number form hold for top-level members only.
 */
#include "OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace {

QByteArray valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return OrderedJson::quote(value.toString());
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    default: {
        // Scalars: let Qt write them inside a one-element array and unwrap.
        QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Drops the two brackets: "[true]" is 6 bytes, so mid(1, 4) leaves "true".
        return text.mid(1, text.size() - 2);
    }
    }
}

} // namespace

OrderedJson &OrderedJson::add(const QString &key, const QJsonValue &value)
{
    // There is no lookup by key: adding the same key twice writes two members.
    m_members.append({key, valueText(value)});
    return *this;
}

OrderedJson &OrderedJson::addDouble(const QString &key, double value)
{
    m_members.append({key, doubleText(value)});
    return *this;
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out("{");
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i)
            out += ',';
        out += quote(m_members[i].first);
        out += ':';
        out += m_members[i].second;
    }
    out += '}';
    return out;
}

QByteArray OrderedJson::quote(const QString &text)
{
    QByteArray out("\"");
    for (const char32_t cp : text.toUcs4()) {
        switch (cp) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        default:
            if (cp < 0x20)
                out += "\\u00" + QByteArray::number(uint(cp), 16).rightJustified(2, '0');
            else
                out += QString::fromUcs4(&cp, 1).toUtf8();
        }
    }
    out += '"';
    return out;
}

QByteArray OrderedJson::doubleText(double value)
{
    // JSON has no infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QByteArray text(buffer, result.ptr - buffer);
    // to_chars writes 1.0 as "1", which gains ".0"; "0.35" and "1e+30" stay as they are.
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan"))
        text += ".0";
    return text;
}
