/*
 * Keeps, per room, the item on air, the items waiting behind it and the playback settings, all in
 * memory. User requests come in through enqueue and control, while a player reports back through
 * setStatus, setTitle and finish, naming the item it means so that late reports are ignored. Both
 * sides change the item on air through putOnAir, which keeps pause and status in step with it.
 * Items wait in the queue only while something is on air. The boolean results tell the caller
 * whether anything changed.
 */
#include "Radio.h"

#include "ApiError.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QUuid>

namespace devserver {

QJsonObject RadioItem::toJson() const
{
    return QJsonObject{{"id", id}, {"url", url}, {"title", title}, {"kind", kind}, {"added_by", addedBy}};
}

QString Radio::kindOf(const QUrl &url)
{
    const QString host = url.host().toLower();
    // The leading dot in the suffix matters: "m.youtube.com" matches, "notyoutube.com" does not.
    if (host == u"youtu.be" || host == u"youtube.com" || host.endsWith(u".youtube.com"))
        return QStringLiteral("youtube");
    return QStringLiteral("radio");
}

namespace {

// Without fetching anything, a title that still tells items apart.
QString titleFor(const QUrl &url, const QString &kind)
{
    if (kind == u"youtube") {
        // A watch link carries its id in "v"; a short link such as youtu.be/abc has it as the last
        // path segment, giving "YouTube · abc".
        QString video = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
        if (video.isEmpty())
            video = url.path().section(u'/', -1, -1, QString::SectionSkipEmpty);
        return video.isEmpty() ? QStringLiteral("YouTube") : QStringLiteral("YouTube · ") + video;
    }
    const QString file = url.path().section(u'/', -1, -1, QString::SectionSkipEmpty);
    return file.isEmpty() ? url.host() : url.host() + QStringLiteral(" · ") + file;
}

} // namespace

QJsonObject Radio::state(const QString &roomId) const
{
    // An unknown room yields a default RoomRadio without being added to the map, so it reads as
    // idle at volume 60.
    const RoomRadio r = m_rooms.value(roomId);
    QJsonArray queue;
    for (const RadioItem &item : r.queue)
        queue.append(item.toJson());
    // "idle" is worked out here and not stored: putOnAir leaves the stored status at "playing"
    // when nothing is on air.
    return QJsonObject{
        {"current", r.current ? QJsonValue(r.current->toJson()) : QJsonValue(QJsonValue::Null)},
        {"queue", queue},
        {"paused", r.paused},
        {"status", r.current ? r.status : QStringLiteral("idle")},
        {"volume", r.volume},
        {"error", r.error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.error)},
    };
}

bool Radio::enqueue(const QString &roomId, const QString &link, const QString &nonce,
                    const QString &userId, const QString &displayName)
{
    RoomRadio &r = m_rooms[roomId];
    // The nonce is scoped to its user, so two users may send the same one without clashing.
    const QString nonceKey = userId + '\n' + nonce;
    if (r.nonces.contains(nonceKey))
        return false;

    const QString trimmed = link.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (trimmed.isEmpty() || !url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw ApiError{400, QStringLiteral("Посилання має починатися з http:// або https://")};
    // Only waiting items count towards the limit, so a room can hold one on air plus 50 queued.
    if (r.queue.size() >= kMaxQueue)
        throw ApiError{409, QStringLiteral("Черга заповнена: не більше 50 треків")};

    RadioItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.url = trimmed;
    item.kind = kindOf(url);
    item.title = titleFor(url, item.kind);
    item.addedBy = displayName;
    // Recorded only after the checks have passed: a refused link can be sent again with the same
    // nonce.
    r.nonces.insert(nonceKey);
    // Someone acted on the radio: an earlier failure has been seen.
    r.error.clear();
    if (!r.current)
        putOnAir(r, item);
    else
        r.queue.append(item);
    return true;
}

bool Radio::control(const QString &roomId, const QString &action, std::optional<qint64> volume)
{
    RoomRadio &r = m_rooms[roomId];
    if (action == u"pause" || action == u"resume") {
        // Nothing on air: the item may have just ended under the caller; not an error.
        const bool paused = action == u"pause";
        if (!r.current || r.paused == paused)
            return false;
        r.paused = paused;
        r.error.clear();
        return true;
    }
    if (action == u"skip") {
        if (!r.current && r.queue.isEmpty())
            return false;
        // With an empty queue this takes the current item off air and leaves the room idle.
        // putOnAir also lifts a pause, so the next item starts playing.
        putOnAir(r, r.queue.isEmpty() ? std::nullopt : std::optional(r.queue.takeFirst()));
        r.error.clear();
        return true;
    }
    if (action == u"stop") {
        // Has to be worked out before the lines below clear what it looks at. The volume is left
        // as it was.
        const bool changed = r.current || !r.queue.isEmpty() || r.paused || !r.error.isEmpty();
        putOnAir(r, std::nullopt);
        r.queue.clear();
        r.error.clear();
        return changed;
    }
    if (action == u"volume") {
        if (!volume)
            throw ApiError{400, QStringLiteral("Бракує поля «volume»")};
        // Checked on the 64-bit value, before it is narrowed to int.
        if (*volume < 0 || *volume > 100)
            throw ApiError{400, QStringLiteral("Гучність має бути від 0 до 100")};
        const bool changed = r.volume != *volume;
        r.volume = int(*volume);
        return changed;
    }
    throw ApiError{400, QStringLiteral("Невідома дія")};
}

void Radio::setError(const QString &roomId, const QString &text)
{
    m_rooms[roomId].error = text;
}

// Puts an item on air, or nothing when `item` is empty. A pause never carries over to the next
// item, and "loading" is used only when a player is there to report "playing" later.
void Radio::putOnAir(RoomRadio &r, std::optional<RadioItem> item) const
{
    r.current = std::move(item);
    r.paused = false;
    r.status = r.current && m_playerOn ? QStringLiteral("loading") : QStringLiteral("playing");
}

std::optional<RadioItem> Radio::current(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it == m_rooms.constEnd() ? std::nullopt : it->current;
}

bool Radio::isPaused(const QString &roomId) const
{
    return m_rooms.value(roomId).paused;
}

int Radio::volume(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it == m_rooms.constEnd() ? kDefaultVolume : it->volume;
}

QStringList Radio::roomsOnAir() const
{
    QStringList rooms;
    for (auto it = m_rooms.constBegin(); it != m_rooms.constEnd(); ++it) {
        // Rooms stay in the map after their last item, so presence in it does not mean something
        // is playing.
        if (it->current)
            rooms.append(it.key());
    }
    return rooms;
}

bool Radio::setStatus(const QString &roomId, const QString &itemId, const QString &status)
{
    RoomRadio &r = m_rooms[roomId];
    // The id check drops a report about an item that was skipped while the player was still
    // working on it.
    if (!r.current || r.current->id != itemId || r.status == status)
        return false;
    r.status = status;
    return true;
}

bool Radio::setTitle(const QString &roomId, const QString &itemId, const QString &title)
{
    RoomRadio &r = m_rooms[roomId];
    if (!r.current || r.current->id != itemId || title.isEmpty() || r.current->title == title)
        return false;
    r.current->title = title;
    return true;
}

// Moves on as a skip does, but keeps the error: a failure stays visible in state() while the next
// item plays, and an item that ends normally does not wipe an earlier one.
bool Radio::finish(const QString &roomId, const QString &itemId, const QString &error)
{
    RoomRadio &r = m_rooms[roomId];
    if (!r.current || r.current->id != itemId)
        return false;
    if (!error.isEmpty())
        r.error = error;
    putOnAir(r, r.queue.isEmpty() ? std::nullopt : std::optional(r.queue.takeFirst()));
    return true;
}

} // namespace devserver
