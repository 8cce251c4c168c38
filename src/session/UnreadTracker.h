#pragma once

#include "api/Api.h"
#include "api/ChatMessage.h"
#include "Mentions.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

#include <memory>
#include <optional>

class ReadPositions;

// Which rooms hold messages this device has not shown yet, and how many of
// them mention the user. Fed by the session with the pages it fetches for
// the selected room; fetches the news of the other rooms itself when the
// event stream names them, one request per room at a time. Counts only
// messages of other people, after the newest one read in that room.
class UnreadTracker : public QObject {
    Q_OBJECT
public:
    // A room's notification setting, as the room row's menu offers it.
    enum class Level { All, Mentions, Silent };

    struct Counts {
        int unread = 0;
        int mentions = 0;
        bool operator==(const Counts &) const = default;
    };

    // How many rooms' newest pages the start-up look fetches at once.
    static constexpr int kScanParallel = 3;

    explicit UnreadTracker(QObject *parent = nullptr);
    ~UnreadTracker() override;

    // Where read positions and settings are kept between runs; none keeps
    // them for this run only.
    void setPositions(ReadPositions *positions);

    // A signed-in account starts or ends. `rooms` of `begin` are the rooms
    // the session showed first.
    void begin(std::shared_ptr<Api> api, const QJsonObject &user);
    void end();

    // The session's room list changed.
    void setRooms(const QList<QJsonObject> &rooms);
    // The selected room, whose pages the session hands over itself.
    void setSelected(const std::optional<QString> &roomId);
    // Messages of a room the session fetched: its first page (`live`
    // false), a catch-up page or a sent message (`live` true: news that may
    // notify).
    void seen(const QString &roomId, const QList<ChatMessage> &page, bool live);
    // The event stream named a room other than the selected one.
    void roomChanged(const QString &roomId);
    // Looks at every room's newest page once (after the first chat is drawn).
    void scanAll();
    // That look has been answered for every room.
    bool scanDone() const { return m_scanned && m_scanRunning == 0 && m_scanQueue.isEmpty(); }
    // Asks every room other than the selected one for what came after the
    // newest message seen there (after a reconnect or a "resync").
    void catchUpAll();

    // The newest message of the room has been on screen.
    void markRead(const QString &roomId, qint64 seq);
    // Whether the selected room's newest messages are on screen in an active
    // window: then what arrives there is read at once. Choosing another
    // room sets it false until the view says so again.
    void setReading(bool reading);
    bool reading() const { return m_reading; }

    Counts counts(const QString &roomId) const;
    qint64 readSeq(const QString &roomId) const;
    // The oldest message that counted as unread in this room since
    // `setSelected` chose it; 0 for none. The chat's "Нові" line sits above it.
    qint64 firstUnreadSeq(const QString &roomId) const;
    bool anyUnread() const;
    // Unread messages that notify under their rooms' settings.
    int notifyingUnread() const;

    // A setting as the state file and the room menu name it: "all",
    // "mentions" or "none".
    static QString levelName(Level level);
    static std::optional<Level> levelFromName(const QString &name);

    Level level(const QString &roomId) const;
    void setLevel(const QString &roomId, Level level);
    bool isDirect(const QString &roomId) const;

    // Whether a message mentions the signed-in user; in a direct chat every
    // message does.
    bool mentions(const QString &roomId, const ChatMessage &message) const;
    bool isOwn(const ChatMessage &message) const;

    // Requests this tracker made (for the figures of the issue note and tests).
    int requestCount() const { return m_requests; }

signals:
    void changed();
    // News of other people in a room, newest last, as it arrived live.
    void arrived(const QString &roomId, const QList<ChatMessage> &messages);

private:
    struct Item {
        qint64 seq = 0;
        bool mention = false;
    };
    struct Room {
        bool known = false;      // a read position exists
        bool late = false;       // appeared while the app ran: all of it is news
        bool looked = false;     // a page of it came in this run
        bool listed = false;     // in the session's room list
        bool direct = false;
        qint64 read = 0;         // newest seq read
        qint64 newest = 0;       // newest seq counted
        qint64 firstUnread = 0;  // for the selected room's divider
        QList<Item> items;       // unread, oldest first
        bool more = false;       // unread older than the page that was looked at
        Level level = Level::Mentions;
        bool levelSet = false;
        bool inFlight = false;
        bool again = false;
        // News of a room not in the list yet: handed on once the list says
        // what kind of room it is.
        QList<ChatMessage> held;
    };

    Room &room(const QString &roomId);
    void count(const QString &roomId, Room &room, const QList<ChatMessage> &page, bool live);
    void startFetch(const QString &roomId);
    QCoro::Task<> fetch(QString roomId, qint64 generation, bool scan);
    void pumpScan();
    Counts countsOf(const Room &room) const;

    std::shared_ptr<Api> m_api;
    QJsonObject m_user;
    QString m_userId;
    Mentions m_mentions;
    qint64 m_generation = 0;
    bool m_roomsSettled = false; // the first room list of this run is in
    bool m_scanned = false;
    QHash<QString, Room> m_rooms;
    std::optional<QString> m_selected;
    bool m_reading = false;
    QStringList m_scanQueue;
    int m_scanRunning = 0;
    int m_requests = 0;
    QPointer<ReadPositions> m_positions;
};
