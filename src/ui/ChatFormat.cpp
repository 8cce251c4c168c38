/*
 * Turns a name, a timestamp and typed text into what the chat shows or counts, cutting and
 * counting at Qt's grapheme boundaries instead of UTF-16 units.
 */
#include "ChatFormat.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

namespace ChatFormat {

QString avatarLetter(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size());
}

QString messageTime(qint64 secondsSinceEpoch)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime();
    return local.toString(QStringLiteral("d.M HH:mm"));
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // toNextBoundary returns -1 once no boundary is left, so empty text counts 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace ChatFormat
