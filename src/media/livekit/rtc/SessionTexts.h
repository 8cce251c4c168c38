#pragma once

#include <QString>

// What a room's session says to the user when work cannot go on.
namespace media::lk {

// The session ended (left, lost, or replaced by a reconnect's) meanwhile.
inline QString closedText()
{
    return QStringLiteral("З’єднання з голосовою кімнатою закрито.");
}

// Asked while there is no session.
inline QString notConnectedText()
{
    return QStringLiteral("Немає з’єднання з голосовою кімнатою.");
}

} // namespace media::lk
