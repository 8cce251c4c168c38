#pragma once

#include <QString>
#include <QtGlobal>

// How the chat shows a sender and a time, and how it counts what the user
// typed. Counting is by user-perceived character (grapheme cluster), so an
// emoji with a skin tone or a letter with accents counts once.
namespace ChatFormat {

// The first user-perceived character of a name, as written; "?" for none.
QString avatarLetter(const QString &name);

// Seconds since the epoch as local "d.M HH:mm" (5.3 09:07): no year, no
// seconds, whatever the age of the message.
QString messageTime(qint64 secondsSinceEpoch);

qsizetype graphemeCount(const QString &text);

} // namespace ChatFormat
