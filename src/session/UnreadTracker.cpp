#include "UnreadTracker.h"

#include "ReadPositions.h"
#include "api/ServerAddress.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

constexpr int kPageSize = 100; // a full page means more may exist
// A room that got more than this many pages of news since the last look is
// read on at the next event; the counts beyond are "99+" anyway.
constexpr int kMaxPagesPerLook = 5;

} // namespace

UnreadTracker::UnreadTracker(QObject *parent) : QObject(parent) {}

QString UnreadTracker::levelName(Level level)
{
    switch (level) {
    case Level::All: return QStringLiteral("all");
    case Level::Silent: return QStringLiteral("none");
    case Level::Mentions: break;
    }
    return QStringLiteral("mentions");
}

std::optional<UnreadTracker::Level> UnreadTracker::levelFromName(const QString &name)
{
    for (const Level level : {Level::All, Level::Mentions, Level::Silent})
        if (name == levelName(level))
            return level;
    return std::nullopt;
}

UnreadTracker::~UnreadTracker() = default;

void UnreadTracker::setPositions(ReadPositions *positions)
{
    m_positions = positions;
}

void UnreadTracker::begin(std::shared_ptr<Api> api, const QJsonObject &user)
{
    end();
    m_api = std::move(api);
    m_user = user;
    m_userId = user.value(QStringLiteral("id")).toString();
    m_mentions = Mentions(user.value(QStringLiteral("username")).toString(),
                          user.value(QStringLiteral("display_name")).toString());
    if (m_positions && m_api) {
        m_positions->open(serverText(m_api->server()), m_userId);
        const auto entries = m_positions->entries();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            Room &r = m_rooms[it.key()];
            r.known = true;
            r.read = it->read;
            r.newest = it->read;
            if (const auto level = levelFromName(it->notify)) {
                r.level = *level;
                r.levelSet = true;
            }
        }
    }
}

void UnreadTracker::end()
{
    ++m_generation;
    if (m_positions)
        m_positions->close();
    m_api.reset();
    m_user = {};
    m_userId.clear();
    m_mentions = {};
    m_rooms.clear();
    m_selected.reset();
    m_reading = false;
    m_scanQueue.clear();
    m_scanRunning = 0;
    m_roomsSettled = false;
    m_scanned = false;
    emit changed();
}

UnreadTracker::Room &UnreadTracker::room(const QString &roomId)
{
    return m_rooms[roomId];
}

void UnreadTracker::setRooms(const QList<QJsonObject> &rooms)
{
    if (!m_api)
        return;
    QSet<QString> listedBefore;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it) {
        if (it->listed)
            listedBefore.insert(it.key());
        it->listed = false;
    }
    for (const QJsonObject &record : rooms) {
        const QString id = record.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        Room &r = room(id);
        // New in the list while the app runs, and never seen on this device.
        if (m_roomsSettled && !listedBefore.contains(id) && !r.known && !r.looked)
            r.late = true;
        r.listed = true;
        r.direct = record.value(QStringLiteral("kind")).toString() == QLatin1String("direct");
        if (!r.levelSet)
            r.level = r.direct ? Level::All : Level::Mentions;
    }
    m_roomsSettled = true;
    QList<QPair<QString, QList<ChatMessage>>> released;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it) {
        if (!it->listed || it->held.isEmpty())
            continue;
        QList<ChatMessage> fresh = std::exchange(it->held, {});
        const qint64 read = it->read;
        fresh.removeIf([&](const ChatMessage &m) { return m.seq <= read; });
        if (!fresh.isEmpty())
            released.append({it.key(), fresh});
    }
    emit changed();
    for (const auto &[roomId, fresh] : released)
        emit arrived(roomId, fresh);
}

void UnreadTracker::setSelected(const std::optional<QString> &roomId)
{
    m_selected = roomId;
    m_reading = false;
    if (roomId)
        room(*roomId).firstUnread = 0;
}

void UnreadTracker::setReading(bool reading)
{
    m_reading = reading;
    if (reading && m_selected)
        markRead(*m_selected, room(*m_selected).newest);
}

bool UnreadTracker::isOwn(const ChatMessage &message) const
{
    return !m_userId.isEmpty() && message.senderId == m_userId;
}

bool UnreadTracker::mentions(const QString &roomId, const ChatMessage &message) const
{
    if (isDirect(roomId))
        return true;
    return m_mentions.in(message.body);
}

void UnreadTracker::seen(const QString &roomId, const QList<ChatMessage> &page, bool live)
{
    if (!m_api)
        return;
    Room &r = room(roomId);
    count(roomId, r, page, live);
}

void UnreadTracker::count(const QString &roomId, Room &r, const QList<ChatMessage> &page, bool live)
{
    if (!r.known) {
        // A room seen for the first time is read up to its newest message,
        // unless it appeared while the app ran (a new direct chat): then
        // everything in it is news.
        r.known = true;
        if (!r.late) {
            qint64 newest = 0;
            for (const ChatMessage &m : page)
                newest = std::max(newest, m.seq);
            r.read = newest;
            r.newest = newest;
            r.looked = true;
            if (m_positions)
                m_positions->setRead(roomId, r.read);
            emit changed();
            return;
        }
    }
    // The newest page of a room read before its first message held: the
    // unread ones go on further back than this page.
    if (!live && page.size() == kPageSize && !page.isEmpty() && page.first().seq > r.read + 1
        && r.newest < page.first().seq)
        r.more = true;
    r.looked = true;

    QList<ChatMessage> fresh;
    qint64 ownRead = 0;
    for (const ChatMessage &m : page) {
        if (m.seq <= r.newest || m.seq <= r.read)
            continue;
        if (isOwn(m)) {
            // Writing in a room reads what came before.
            ownRead = std::max(ownRead, m.seq);
            continue;
        }
        r.items.append(Item{m.seq, mentions(roomId, m)});
        if (live)
            fresh.append(m);
    }
    for (const ChatMessage &m : page)
        r.newest = std::max(r.newest, m.seq);
    std::sort(r.items.begin(), r.items.end(), [](const Item &a, const Item &b) { return a.seq < b.seq; });
    if (m_selected == roomId && m_reading)
        ownRead = r.newest; // on screen as it arrives
    else if (m_selected == roomId && r.firstUnread == 0 && !r.items.isEmpty())
        r.firstUnread = r.items.first().seq;
    // Messages read by the own message above do not notify.
    const qint64 readNow = std::max(r.read, ownRead);
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(), [&](const ChatMessage &m) { return m.seq <= readNow; }),
                fresh.end());
    // Listeners may call back in: nothing of `r` is used from here on.
    if (ownRead > 0)
        markRead(roomId, ownRead);
    const bool listed = room(roomId).listed;
    if (!listed)
        room(roomId).held.append(fresh);
    emit changed();
    if (listed && !fresh.isEmpty())
        emit arrived(roomId, fresh);
}

void UnreadTracker::roomChanged(const QString &roomId)
{
    if (!m_api || roomId.isEmpty() || roomId == m_selected)
        return;
    // News of a room the list does not hold yet (a new direct chat's first
    // message may come before the new list): all of it is news.
    const auto it = m_rooms.constFind(roomId);
    if (m_roomsSettled && (it == m_rooms.constEnd() || (!it->listed && !it->known && !it->looked)))
        room(roomId).late = true;
    startFetch(roomId);
}

void UnreadTracker::startFetch(const QString &roomId)
{
    Room &r = room(roomId);
    if (r.inFlight) {
        // The running request may have been answered before this news.
        r.again = true;
        return;
    }
    r.inFlight = true;
    fetch(roomId, m_generation, false);
}

QCoro::Task<> UnreadTracker::fetch(QString roomId, qint64 generation, bool scan)
{
    QPointer<UnreadTracker> self(this);
    const std::shared_ptr<Api> api = m_api;
    const QString path = QStringLiteral("/v1/rooms/") + Api::segment(roomId) + QStringLiteral("/messages");
    try {
        for (int pages = 0; pages < kMaxPagesPerLook; ++pages) {
            const Room &r = room(roomId);
            // The look at start, and a room never seen before: its newest
            // page tells where it stands.
            const bool newestPage = scan || (!r.known && !r.late);
            const qint64 cursor = std::max(r.read, r.newest);
            ++m_requests;
            // A local of its own: GCC 12 mishandles a conditional's temporary
            // inside co_await (it was freed twice).
            QString url = path;
            if (!newestPage)
                url += QStringLiteral("?after=%1").arg(cursor);
            const QJsonValue answer = co_await api->request(url);
            if (!self || generation != m_generation)
                co_return;
            const QList<ChatMessage> page = messagesFromJson(answer);
            if (roomId == m_selected)
                break; // the session counts the selected room's pages itself
            count(roomId, room(roomId), page, !newestPage);
            if (newestPage || page.size() < kPageSize || page.last().seq <= cursor)
                break;
        }
    } catch (...) {
        // The counts stay as they were; the room's next event tries again.
    }
    if (!self || generation != m_generation)
        co_return;
    Room &r = room(roomId);
    r.inFlight = false;
    if (r.again) {
        r.again = false;
        startFetch(roomId);
    }
}

void UnreadTracker::scanAll()
{
    if (!m_api || m_scanned)
        return;
    m_scanned = true;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it)
        if (it->listed && it.key() != m_selected && !it->looked)
            m_scanQueue.append(it.key());
    for (int i = 0; i < kScanParallel; ++i)
        pumpScan();
}

void UnreadTracker::pumpScan()
{
    while (!m_scanQueue.isEmpty() && m_scanRunning < kScanParallel) {
        const QString roomId = m_scanQueue.takeFirst();
        Room &r = room(roomId);
        if (r.inFlight || roomId == m_selected)
            continue;
        ++m_scanRunning;
        r.inFlight = true;
        [](QPointer<UnreadTracker> self, QString roomId, qint64 generation) -> QCoro::Task<> {
            co_await self->fetch(roomId, generation, true);
            if (self && generation == self->m_generation) {
                --self->m_scanRunning;
                self->pumpScan();
            }
        }(QPointer<UnreadTracker>(this), roomId, m_generation);
    }
}

void UnreadTracker::catchUpAll()
{
    if (!m_api)
        return;
    for (auto it = m_rooms.begin(); it != m_rooms.end(); ++it)
        if (it->listed && it->looked && it.key() != m_selected)
            startFetch(it.key());
}

void UnreadTracker::markRead(const QString &roomId, qint64 seq)
{
    if (!m_api || roomId.isEmpty())
        return;
    Room &r = room(roomId);
    if (seq <= r.read && (r.items.isEmpty() || r.items.first().seq > seq))
        return;
    const bool moved = seq > r.read;
    r.read = std::max(r.read, seq);
    r.known = true;
    r.items.erase(std::remove_if(r.items.begin(), r.items.end(), [&](const Item &i) { return i.seq <= r.read; }),
                  r.items.end());
    if (r.read >= r.newest)
        r.more = false;
    if (moved && m_positions)
        m_positions->setRead(roomId, r.read);
    emit changed();
}

UnreadTracker::Counts UnreadTracker::countsOf(const Room &r) const
{
    Counts c;
    c.unread = int(r.items.size());
    if (r.more)
        c.unread = std::max(c.unread, kPageSize);
    // A direct chat's messages all count, also those counted before the
    // list said it was one.
    c.mentions = r.direct ? c.unread
                          : int(std::count_if(r.items.begin(), r.items.end(), [](const Item &i) { return i.mention; }));
    return c;
}

UnreadTracker::Counts UnreadTracker::counts(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it == m_rooms.constEnd() ? Counts{} : countsOf(*it);
}

qint64 UnreadTracker::readSeq(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it == m_rooms.constEnd() ? 0 : it->read;
}

qint64 UnreadTracker::firstUnreadSeq(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it == m_rooms.constEnd() ? 0 : it->firstUnread;
}

bool UnreadTracker::anyUnread() const
{
    for (const Room &r : m_rooms)
        if (r.listed && (!r.items.isEmpty() || r.more))
            return true;
    return false;
}

int UnreadTracker::notifyingUnread() const
{
    int total = 0;
    for (const Room &r : m_rooms) {
        if (!r.listed)
            continue;
        const Counts c = countsOf(r);
        total += r.level == Level::All ? c.unread : r.level == Level::Mentions ? c.mentions : 0;
    }
    return total;
}

UnreadTracker::Level UnreadTracker::level(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    if (it == m_rooms.constEnd())
        return Level::Mentions;
    return it->level;
}

void UnreadTracker::setLevel(const QString &roomId, Level level)
{
    if (!m_api || roomId.isEmpty())
        return;
    Room &r = room(roomId);
    r.level = level;
    r.levelSet = true;
    if (m_positions)
        m_positions->setNotify(roomId, levelName(level));
    emit changed();
}

bool UnreadTracker::isDirect(const QString &roomId) const
{
    const auto it = m_rooms.constFind(roomId);
    return it != m_rooms.constEnd() && it->direct;
}
