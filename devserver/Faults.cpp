/*
 * Holds the faults set per method and path pattern and picks one for each request, counting down
 * those with a limit.
 */
#include "Faults.h"

#include <stdexcept>

namespace devserver {

void Faults::set(const QString &method, const QString &pathRegex, const Fault &fault)
{
    // Anchoring makes the pattern cover the whole path: "/v1/rooms" does not match
    // "/v1/rooms/general".
    QRegularExpression re(QRegularExpression::anchoredPattern(pathRegex));
    if (!re.isValid())
        throw std::invalid_argument("invalid fault path pattern: " + pathRegex.toStdString());
    const QString m = method.toUpper();
    // Setting the same route again replaces its fault.
    m_entries.removeIf([&](const Entry &e) { return e.method == m && e.path.pattern() == re.pattern(); });
    // A fault with times 0 only removes the earlier one.
    if (fault.times != 0)
        m_entries.append(Entry{m, re, fault});
}

void Faults::clear()
{
    m_entries.clear();
}

std::optional<Fault> Faults::take(const QByteArray &method, const QString &path)
{
    // Runs from the newest entry back, so the fault set last wins.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        Entry &e = m_entries[i];
        if ((e.method != u"*" && e.method.toLatin1() != method) || !e.path.match(path).hasMatch())
            continue;
        // Copied first, because removeAt destroys the entry e refers to. A limit of 2 goes to 1,
        // then 0 and removal; -1 is never counted down.
        const Fault fault = e.fault;
        if (e.fault.times > 0 && --e.fault.times == 0)
            m_entries.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

} // namespace devserver
