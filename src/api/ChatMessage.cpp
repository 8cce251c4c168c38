/*
 * Turns the server's JSON into ChatMessage values and joins message lists into one ordered list.
 * Reading is strict: messagesFromJson hands each element to ChatMessage::fromJson, whose member
 * readers throw DataError at the first member that is missing or of the wrong type, so no
 * half-filled message gets out. mergeMessages works on lists already read and leaves its inputs
 * unchanged.
 */
#include "ChatMessage.h"

#include "Failures.h"

#include <QCborValue>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

// Being noreturn, this lets the readers below go straight from a failed check to the conversion,
// with no fallback value.
[[noreturn]] void badMessage(const char *key)
{
    throw DataError(QStringLiteral("Сервер надіслав повідомлення без коректного поля «%1».").arg(QLatin1String(key)));
}

qint64 integerMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Qt keeps whole numbers exactly as 64-bit integers; CBOR tells them from
    // fractions and from values beyond the 64-bit range.
    if (!value.isDouble() || !QCborValue::fromJsonValue(value).isInteger())
        badMessage(key);
    // The check above has proved a 64-bit integer, so toInteger cannot fall back to its default of
    // 0; 12.5 never gets this far.
    return value.toInteger();
}

QString textMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        badMessage(key);
    return value.toString();
}

bool bySeq(const ChatMessage &a, const ChatMessage &b)
{
    return a.seq < b.seq;
}

} // namespace

ChatMessage ChatMessage::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        throw DataError(QStringLiteral("Сервер надіслав повідомлення у неочікуваному форматі."));
    const QJsonObject object = value.toObject();
    ChatMessage message;
    message.seq = integerMember(object, "seq");
    message.id = textMember(object, "id");
    // Called for its check alone; the returned text is dropped.
    textMember(object, "room_id");
    message.senderId = textMember(object, "sender_id");
    message.displayName = textMember(object, "display_name");
    message.body = textMember(object, "body");
    message.createdAt = integerMember(object, "created_at");
    return message;
}

QList<ChatMessage> messagesFromJson(const QJsonValue &value)
{
    if (!value.isArray())
        throw DataError(QStringLiteral("Сервер надіслав список повідомлень у неочікуваному форматі."));
    const QJsonArray array = value.toArray();
    QList<ChatMessage> messages;
    messages.reserve(array.size());
    for (const QJsonValue &element : array)
        messages.append(ChatMessage::fromJson(element));
    return messages;
}

QList<ChatMessage> mergeMessages(const QList<ChatMessage> &a, const QList<ChatMessage> &b)
{
    QList<ChatMessage> result;
    result.reserve(a.size() + b.size());
    // Maps each id to its index in result, so a repeated id is found without scanning the list.
    QHash<QString, qsizetype> position;
    position.reserve(a.size() + b.size());
    auto put = [&](const ChatMessage &message) {
        auto it = position.find(message.id);
        if (it != position.end()) {
            // The replacement takes the old slot. With seq 1, 2 in `a` and seq 2 (same id), 3 in
            // `b`, the result is 1, 2, 3, with the second taken from `b`.
            result[*it] = message;
        } else {
            position.insert(message.id, result.size());
            result.append(message);
        }
    };
    for (const auto &message : a)
        put(message);
    for (const auto &message : b)
        put(message);
    // Held lists are already in order and pages mostly extend them, so the
    // sort is usually skipped.
    if (!std::is_sorted(result.begin(), result.end(), bySeq))
        std::stable_sort(result.begin(), result.end(), bySeq);
    return result;
}
