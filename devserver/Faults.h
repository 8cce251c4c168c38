#pragma once

#include "DevServer.h"

#include <QList>
#include <QRegularExpression>

#include <optional>

namespace devserver {

// Faults switched on per route at run time.
class Faults {
public:
    void set(const QString &method, const QString &pathRegex, const Fault &fault);
    void clear();
    // The fault for this request, if any; counts it against the fault's `times`.
    std::optional<Fault> take(const QByteArray &method, const QString &path);

private:
    struct Entry {
        QString method;
        QRegularExpression path;
        Fault fault;
    };
    QList<Entry> m_entries; // newest last
};

} // namespace devserver
