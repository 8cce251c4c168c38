#include "Mentions.h"

#include <QStringList>

Mentions::Mentions(const QString &username, const QString &displayName)
{
    QStringList names;
    if (!username.isEmpty())
        names.append(QLatin1Char('@') + QRegularExpression::escape(username));
    const QString shown = displayName.simplified();
    if (!shown.isEmpty())
        names.append(QRegularExpression::escape(shown));
    if (names.isEmpty())
        return;
    // Neither a letter, digit or underscore on either side; "@olena" also
    // not inside an address such as "x@olena.ua"'s left part.
    m_pattern = QRegularExpression(QStringLiteral("(?<![\\w@])(?:%1)(?!\\w)").arg(names.join(QLatin1Char('|'))),
                                   QRegularExpression::CaseInsensitiveOption
                                       | QRegularExpression::UseUnicodePropertiesOption);
}

bool Mentions::in(const QString &text) const
{
    return !m_pattern.pattern().isEmpty() && m_pattern.match(text).hasMatch();
}
