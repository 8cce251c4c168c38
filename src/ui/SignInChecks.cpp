/*
 * Judges each sign-in field by itself, through parsing, a pattern or a length limit, and keeps no
 * form state between calls.
 */
#include "SignInChecks.h"

#include "api/ServerAddress.h"

#include <QRegularExpression>

namespace SignInChecks {

QString server(const QString &text)
{
    try {
        // The parsed address is dropped; what counts is whether parsing throws, and any exception
        // gives the same message.
        parseServer(text);
        return {};
    } catch (...) {
        return QStringLiteral("Вкажи HTTPS-адресу сервера");
    }
}

QString username(const QString &text)
{
    // `$` also matches before a final newline, but the text is trimmed before matching.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_-]{3,32}$"));
    if (pattern.match(text.trimmed()).hasMatch())
        return {};
    return QStringLiteral("3–32 латинські літери, цифри, _ або -");
}

QString displayName(const QString &text)
{
    // Code points, not UTF-16 units: an emoji counts once.
    if (text.trimmed().toUcs4().size() <= 40)
        return {};
    return QStringLiteral("Не більше 40 символів");
}

QString password(const QString &text)
{
    if (text.toUcs4().size() < 12)
        return QStringLiteral("Щонайменше 12 символів");
    // The minimum counts code points and the maximum UTF-8 bytes: 130 Cyrillic letters take 260
    // bytes and are refused. Spaces at the ends count, as nothing is trimmed.
    if (text.toUtf8().size() > 256)
        return QStringLiteral("Пароль завеликий: до 256 байтів");
    return {};
}

QString inviteCode(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Введи код запрошення");
    return {};
}

} // namespace SignInChecks
