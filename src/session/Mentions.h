#pragma once

#include <QRegularExpression>
#include <QString>

// Whether a message's text mentions a user: "@username" as a word of its own,
// or the display name as a whole word, either case-insensitive. Word edges
// are Unicode-aware, so "Тарас, привіт" names Тарас and "Тарасик" does not.
class Mentions {
public:
    Mentions() = default;
    Mentions(const QString &username, const QString &displayName);

    bool in(const QString &text) const;

private:
    QRegularExpression m_pattern;
};
