/*
 * Fills a fresh server with a small demo community through the same public calls that tests use.
 * Users come first because their ids sign the messages, and rooms come before the posts that name
 * them. Call it once: addUser throws for a name already taken, so a repeat stops at the first
 * user.
 */
#include "DevServer.h"

namespace devserver {

void DevServer::seedDemoData()
{
    const QString olena = addUser(QStringLiteral("olena"), QStringLiteral("demo-password-1"), QStringLiteral("Олена Коваленко"));
    const QString taras = addUser(QStringLiteral("taras"), QStringLiteral("demo-password-2"), QStringLiteral("Тарас Мельник"));
    const QString iryna = addUser(QStringLiteral("iryna"), QStringLiteral("demo-password-3"), QStringLiteral("Ірина Бондар"));
    addInvitationCode(QString::fromLatin1(demoInvitationCode));

    addRoom(QStringLiteral("general"), QStringLiteral("Загальна"));
    addRoom(QStringLiteral("streams"), QStringLiteral("Стріми"));
    addRoom(QStringLiteral("gaming"), QStringLiteral("Ігри"));

    postMessage(QStringLiteral("general"), olena, QStringLiteral("Привіт усім! Це тестовий сервер Quillmere."));
    postMessage(QStringLiteral("general"), taras, QStringLiteral("Привіт, Олено! Голосова кімната теж працює?"));
    postMessage(QStringLiteral("general"), olena, QStringLiteral("Якщо сервер запущено з LiveKit — так."));
    postMessage(QStringLiteral("general"), iryna, QStringLiteral("А я поставлю щось у Радіорубку 🎶"));
    postMessage(QStringLiteral("streams"), taras, QStringLiteral("Сьогодні о 20:00 стрім, приєднуйтеся."));
    postMessage(QStringLiteral("gaming"), iryna, QStringLiteral("Хто на вечірню катку?"));

    // This room's id is not chosen here, so the post must use the returned value. Either order of
    // the two users is accepted.
    const QString direct = directRoom(olena, taras);
    postMessage(direct, taras, QStringLiteral("Олено, скинь, будь ласка, посилання на плейлист."));
}

} // namespace devserver
