#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A JSON object that keeps its members in the order they were added and
// writes numbers in a fixed form. QJsonObject sorts its keys and writes 1.0
// as 1; request bodies and stored entries need both the order and the form.
class OrderedJson {
public:
    OrderedJson &add(const QString &key, const QJsonValue &value);
    // A double written in its shortest round-trip form, always with a
    // fractional part or exponent ("1.0", "0.35").
    OrderedJson &addDouble(const QString &key, double value);

    bool isEmpty() const { return m_members.isEmpty(); }
    QByteArray toJson() const;

    static QByteArray quote(const QString &text);
    static QByteArray doubleText(double value);

private:
    QList<QPair<QString, QByteArray>> m_members;
};
