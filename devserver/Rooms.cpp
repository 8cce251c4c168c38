/*
 * Holds rooms and messages in memory and checks who may use them. Rooms sit in m_rooms in order of
 * creation; m_byId maps an id to an index there, and m_directByPair maps two users to the id of
 * their direct room. Nothing here removes or reorders rooms or messages, and the stored indexes
 * depend on that. Callers get a room through roomFor(), which checks access, before they read a
 * page; post() takes an id and checks access itself.
 */
#include "Rooms.h"

#include "ApiError.h"
#include "JsonBody.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace devserver {

QJsonObject Message::toJson() const
{
    return QJsonObject{
        {"seq", seq},
        {"id", id},
        {"room_id", roomId},
        {"sender_id", senderId},
        {"display_name", displayName},
        {"body", body},
        {"created_at", createdAt},
    };
}

// A malformed or duplicate id throws std::invalid_argument, not the ApiError used for requests.
const Room &Rooms::addRoom(const QString &id, const QString &name)
{
    // Clients put room ids into paths unescaped.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    if (!safe.match(id).hasMatch())
        throw std::invalid_argument("room id must be 1-64 of [A-Za-z0-9_.-]");
    if (m_byId.contains(id))
        throw std::invalid_argument("room id already exists");
    Room room;
    room.id = id;
    room.name = name;
    m_rooms.push_back(room);
    // The index of the room just added: 2 when it is the third.
    m_byId.insert(id, qsizetype(m_rooms.size()) - 1);
    return m_rooms.back();
}

// Finds or creates the one room of a pair. `created` may be null if the caller does not need to
// know which happened.
const Room &Rooms::direct(const QString &userA, const QString &userB, bool *created)
{
    // Sorted, so that the pairs (a, b) and (b, a) share one key and thus one room.
    const QString key = userA < userB ? userA + '\n' + userB : userB + '\n' + userA;
    if (const auto it = m_directByPair.constFind(key); it != m_directByPair.cend()) {
        if (created)
            *created = false;
        return m_rooms.at(m_byId.value(it.value()));
    }
    Room room;
    // Sixteen hex digits after the prefix make 19 characters, which also fit the pattern addRoom()
    // demands.
    room.id = QStringLiteral("dm-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    room.direct = true;
    room.members = {userA, userB};
    m_rooms.push_back(room);
    m_byId.insert(room.id, qsizetype(m_rooms.size()) - 1);
    m_directByPair.insert(key, room.id);
    if (created)
        *created = true;
    return m_rooms.back();
}

// An unknown id gives 404, a room that exists but is closed to the viewer 403.
const Room &Rooms::roomFor(const QString &roomId, const QString &viewerId) const
{
    const auto it = m_byId.constFind(roomId);
    if (it == m_byId.cend())
        throw ApiError{404, QStringLiteral("Кімнату не знайдено")};
    const Room &room = m_rooms.at(it.value());
    if (!room.visibleTo(viewerId))
        throw ApiError{403, QStringLiteral("Немає доступу до цієї кімнати")};
    return room;
}

// Unlike roomFor(), returns null for an unknown id and does not check access.
const Room *Rooms::find(const QString &roomId) const
{
    const auto it = m_byId.constFind(roomId);
    return it == m_byId.cend() ? nullptr : &m_rooms.at(it.value());
}

Room &Rooms::mutableRoom(const QString &roomId)
{
    const auto it = m_byId.constFind(roomId);
    if (it == m_byId.cend())
        throw ApiError{404, QStringLiteral("Кімнату не знайдено")};
    return m_rooms.at(it.value());
}

// Plain rooms come first, then direct ones, each group in order of creation.
QList<const Room *> Rooms::visibleTo(const QString &userId) const
{
    QList<const Room *> plain, direct;
    for (const Room &room : m_rooms) {
        if (!room.visibleTo(userId))
            continue;
        (room.direct ? direct : plain).append(&room);
    }
    return plain + direct;
}

QJsonObject Rooms::toJson(const Room &room, const QString &viewerId, const NameOf &nameOf) const
{
    QJsonObject obj{{"id", room.id}};
    if (room.direct) {
        // With members {a, b}, viewer a gets index 1, so b, and viewer b gets index 0, so a.
        // direct() fills in both, which at(0) relies on.
        const QString other = room.members.value(room.members.at(0) == viewerId ? 1 : 0);
        obj.insert("name", nameOf(other));
        obj.insert("kind", "direct");
        obj.insert("user_id", other);
    } else {
        obj.insert("name", room.name);
        obj.insert("kind", "room");
    }
    return obj;
}

Rooms::Posted Rooms::post(const QString &roomId, const QString &senderId, const QString &displayName,
                          const QString &body, const std::optional<QString> &nonce, qint64 now)
{
    Room &room = mutableRoom(roomId);
    if (!room.visibleTo(senderId))
        throw ApiError{403, QStringLiteral("Немає доступу до цієї кімнати")};

    // The sender is part of the key, so two users may use the same nonce without getting each
    // other's message.
    const QString nonceKey = nonce ? senderId + '\n' + *nonce : QString();
    // A retry is answered from the first attempt even if its text would no longer pass the checks.
    if (nonce) {
        if (const auto it = room.nonces.constFind(nonceKey); it != room.nonces.cend())
            return {room.messages.at(it.value()), false};
    }

    // The checks apply to the trimmed text, which is also what gets stored; spaces alone count as
    // empty.
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty())
        throw ApiError{400, QStringLiteral("Повідомлення порожнє")};
    if (json::codePoints(trimmed) > kMaxBodyCodePoints)
        throw ApiError{400, QStringLiteral("Повідомлення задовге (не більше 4000 символів)")};

    Message m;
    // Numbers run from 1 without gaps: after two messages the next gets seq 3 and index 2. page()
    // depends on this.
    m.seq = room.messages.size() + 1;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.roomId = room.id;
    m.senderId = senderId;
    m.displayName = displayName;
    m.body = trimmed;
    m.createdAt = now;
    room.messages.append(m);
    // Must follow the append, as it records the index of the new message.
    if (nonce)
        room.nonces.insert(nonceKey, room.messages.size() - 1);
    return {m, true};
}

// Returns at most kPageSize messages, oldest first; without bounds these are the newest. If both
// bounds are given, `after` wins.
QList<Message> Rooms::page(const Room &room, std::optional<qint64> after, std::optional<qint64> before) const
{
    const qint64 count = room.messages.size();
    // Messages are stored at index seq - 1, so bounds turn into index ranges.
    qint64 from = 0, to = count; // [from, to)
    if (after) {
        // Index `after` holds the first message beyond that seq: with 8 messages, after 5 starts
        // at index 5, seq 6. A value of 8 or more gives an empty page.
        from = std::clamp<qint64>(*after, 0, count);
        to = std::min(count, from + kPageSize);
    } else {
        // The end is exclusive: before 4 gives to = 3, so seq 3 at index 2 is the last one
        // returned. Before 0 or 1 gives an empty page.
        if (before)
            to = std::clamp<qint64>(*before - 1, 0, count);
        // Counts back from the end, so the page holds the messages closest to the bound, and fewer
        // of them near the start.
        from = std::max<qint64>(0, to - kPageSize);
    }
    return room.messages.mid(from, to - from);
}

} // namespace devserver
