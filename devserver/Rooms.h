#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace devserver {

struct Message {
    qint64 seq = 0;
    QString id;
    QString roomId;
    QString senderId;
    QString displayName;
    QString body;
    qint64 createdAt = 0;

    QJsonObject toJson() const;
};

struct Room {
    QString id;
    QString name;        // shown for plain rooms; direct rooms are named after the other member
    bool direct = false;
    QStringList members; // only for direct rooms: the two user ids
    QList<Message> messages; // seq = index + 1
    QHash<QString, qsizetype> nonces; // sender id + '\n' + client nonce -> message index

    bool visibleTo(const QString &userId) const { return !direct || members.contains(userId); }
};

// Rooms, direct chats and their messages.
class Rooms {
public:
    static constexpr int kPageSize = 100;
    static constexpr int kMaxBodyCodePoints = 4000;

    using NameOf = std::function<QString(const QString &userId)>;

    // Throws std::invalid_argument when the id is taken or not usable in a path.
    const Room &addRoom(const QString &id, const QString &name);
    // The direct room of two users, created on first use; `created` tells which.
    const Room &direct(const QString &userA, const QString &userB, bool *created = nullptr);

    // Throws ApiError 404 for an unknown room and 403 for someone else's direct room.
    const Room &roomFor(const QString &roomId, const QString &viewerId) const;
    const Room *find(const QString &roomId) const;
    QList<const Room *> visibleTo(const QString &userId) const; // plain rooms first, each group in creation order
    QJsonObject toJson(const Room &room, const QString &viewerId, const NameOf &nameOf) const;

    struct Posted {
        Message message;
        bool created;
    };
    // Trims and checks the body; a repeated (sender, nonce) in the room returns the stored message.
    Posted post(const QString &roomId, const QString &senderId, const QString &displayName,
                const QString &body, const std::optional<QString> &nonce, qint64 now);

    // Newest page when neither bound is given; at most kPageSize, ascending.
    QList<Message> page(const Room &room, std::optional<qint64> after, std::optional<qint64> before) const;

private:
    Room &mutableRoom(const QString &roomId);

    std::deque<Room> m_rooms;
    QHash<QString, qsizetype> m_byId;
    QHash<QString, QString> m_directByPair; // "a\nb" with a < b -> room id
};

} // namespace devserver
