#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

// One chat message as the client keeps it.
struct ChatMessage {
    qint64 seq = 0;
    qint64 createdAt = 0; // seconds since the Unix epoch, UTC
    QString id;
    QString displayName;
    QString body;
    QString senderId; // tells the user's own messages from the others'

    // Reads a message object of the server; every member must be present
    // with its type ("room_id" is required but not kept).
    // Throws DataError.
    static ChatMessage fromJson(const QJsonValue &value);

    bool operator==(const ChatMessage &) const = default;
};

// Reads a list of message objects; one bad element fails the whole list.
QList<ChatMessage> messagesFromJson(const QJsonValue &value);

// Both lists merged by id (a message of `b` replaces one of `a` with the same
// id), sorted by seq ascending.
QList<ChatMessage> mergeMessages(const QList<ChatMessage> &a, const QList<ChatMessage> &b);
