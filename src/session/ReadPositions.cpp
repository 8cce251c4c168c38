/*
 * Holds one account's rooms in memory and writes them through to the state file under "chat", the
 * server and the user id. open() loads that account's object and replaces whatever was held
 * before; the setters do nothing until it has run, or after close(). Every change that gets
 * through rewrites the account's whole object in save().
 */
#include "ReadPositions.h"

#include "local/DeviceStateFile.h"

#include <QJsonObject>

namespace {

const QString kSection = QStringLiteral("chat");
const QString kRead = QStringLiteral("read");
const QString kNotify = QStringLiteral("notify");

} // namespace

ReadPositions::ReadPositions(DeviceStateFile *file, QObject *parent) : QObject(parent), m_file(file) {}

bool ReadPositions::open(const QString &server, const QString &userId)
{
    m_server = server;
    m_userId = userId;
    m_open = true;
    m_entries.clear();
    // Without a file the account still counts as open: changes stay in memory and save() writes
    // nothing.
    if (!m_file)
        return false;
    const QJsonValue account = m_file->value({kSection, server, userId});
    if (!account.isObject())
        return false;
    const QJsonObject rooms = account.toObject();
    for (auto it = rooms.begin(); it != rooms.end(); ++it) {
        const QJsonObject room = it.value().toObject();
        Entry entry;
        // Anything else in a hand-edited file reads as nothing stored.
        entry.read = std::max<qint64>(0, room.value(kRead).toInteger());
        entry.notify = room.value(kNotify).toString();
        m_entries.insert(it.key(), entry);
    }
    return true;
}

void ReadPositions::close()
{
    m_open = false;
    m_entries.clear();
}

void ReadPositions::setRead(const QString &roomId, qint64 seq)
{
    if (!m_open)
        return;
    auto it = m_entries.find(roomId);
    if (it != m_entries.end() && it->read == seq)
        return;
    // Adds a room not yet held, with an empty notify. The number is stored as given, even when it
    // is lower than the held one.
    m_entries[roomId].read = seq;
    save();
}

void ReadPositions::setNotify(const QString &roomId, const QString &level)
{
    if (!m_open)
        return;
    m_entries[roomId].notify = level;
    save();
}

void ReadPositions::save()
{
    if (!m_file)
        return;
    QJsonObject rooms;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        QJsonObject room{{kRead, it->read}};
        // An empty level leaves the key out, which open() reads back as empty.
        if (!it->notify.isEmpty())
            room.insert(kNotify, it->notify);
        rooms.insert(it.key(), room);
    }
    m_file->setValue({kSection, m_server, m_userId}, rooms);
}
