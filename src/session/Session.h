#pragma once

#include "api/Api.h"
#include "api/ChatMessage.h"
#include "UnreadTracker.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class CredentialStore;
class DeviceStateFile;
class ReadPositions;
class MessageListModel;
class QTimer;
class QWebSocket;

// A room, a user or a radio state exactly as the server sent it.
using RoomRecord = QJsonObject;
using UserRecord = QJsonObject;
using MusicState = QJsonObject;

// How often the session talks to the server on its own. Tests shorten these.
struct SessionTimings {
    // A tick does not wait for the one before it; overlapping catch-ups fold into the running one.
    std::chrono::milliseconds refreshInterval{std::chrono::seconds(10)};
    // Fixed wait before each new attempt to open the event stream; it does not grow after repeated
    // failures.
    std::chrono::milliseconds reconnectDelay{std::chrono::seconds(5)};
    // An opening that takes longer counts as failed. With the defaults a silent server is
    // therefore tried about every 20 s: 15 s waiting, then 5 s until the next attempt.
    std::chrono::milliseconds eventsOpenLimit{std::chrono::seconds(15)};
    // The answer to a ping is checked when the next one is due, so a dead peer is noticed after
    // one to two intervals: 20 to 40 s by default.
    std::chrono::milliseconds pingInterval{std::chrono::seconds(20)};
};

// Everything the program knows about the signed-in server. One per run.
// Screens read its properties and call its operations; after every change it
// emits `changed`. Answers that arrive after the sign-in (`generation`) or the
// room selection (`selection`) they belong to has moved on change nothing.
class Session : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool restored READ restored NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList rooms READ roomList NOTIFY changed)
    Q_PROPERTY(QVariantList users READ userList NOTIFY changed)
    Q_PROPERTY(QString roomId READ roomIdText NOTIFY changed)
    Q_PROPERTY(QVariantMap music READ musicMap NOTIFY changed)
    Q_PROPERTY(MessageListModel *messageModel READ messageModel CONSTANT)
    Q_PROPERTY(bool catchingUp READ catchingUp NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY changed)
    Q_PROPERTY(bool loadingRoom READ loadingRoom NOTIFY changed)
    Q_PROPERTY(UnreadTracker *unread READ unread CONSTANT)

public:
    explicit Session(CredentialStore &store, ApiOptions apiOptions = {}, SessionTimings timings = {},
                     QObject *parent = nullptr);
    ~Session() override;

    // Where read positions and room settings are kept between runs; without
    // one they last for this run only.
    void setLocalState(DeviceStateFile *file);

    // Key of the stored sign-in in the credential store.
    static inline const QString kSessionKey = QStringLiteral("session");

    // Sign-in lifecycle.
    QCoro::Task<> restore();
    QCoro::Task<> login(QString server, QString username, QString password,
                        std::optional<QString> displayName, std::optional<QString> invitationCode);
    QCoro::Task<> logout();
    void dispose();

    // Rooms, messages and people.
    QCoro::Task<> refreshRooms();
    QCoro::Task<> selectRoom(QString id);
    // A call made while another catch-up runs returns at once and only asks that one for an extra
    // round, so its return does not mean the news is already here.
    QCoro::Task<> catchUp();
    QCoro::Task<> send(QString text);
    QCoro::Task<> loadOlder();
    QCoro::Task<> openDirect(QString userId);
    QCoro::Task<> loadUsers();

    // Shared radio of the selected room.
    QCoro::Task<> refreshMusic();
    QCoro::Task<> enqueueMusic(QString url, QString nonce);
    // Without a volume the field is left out of the request instead of being sent as zero.
    QCoro::Task<> controlMusic(QString action, std::optional<int> volume = std::nullopt);

    // State, as the screens and tests read it.
    const std::shared_ptr<Api> &api() const { return m_api; }
    const std::optional<UserRecord> &user() const { return m_user; }
    const QList<RoomRecord> &rooms() const { return m_rooms; }
    const QList<UserRecord> &users() const { return m_users; }
    const QList<ChatMessage> &messages() const;
    const MusicState &music() const { return m_music; }
    const std::optional<QString> &roomId() const { return m_roomId; }
    const std::optional<QString> &error() const { return m_error; }
    bool restored() const { return m_restored; }
    bool signedIn() const { return m_user.has_value(); }
    bool catchingUp() const { return m_catchingUp; }
    bool sending() const { return m_sending; }
    bool hasOlder() const { return m_hasOlder; }
    bool loadingRoom() const { return m_loadingRoom; }
    qint64 generation() const { return m_generation; }
    qint64 lastSeq() const { return m_lastSeq; }
    qint64 selection() const { return m_selection; }
    bool isDisposed() const { return m_disposed; }
    bool eventsConnected() const;
    // Holds a value after a failed send and is empty after a successful one.
    const std::optional<QString> &pendingClientNonce() const { return _clientNonce; }

    QVariantMap userMap() const;
    QString errorText() const { return m_error.value_or(QString()); }
    QVariantList roomList() const;
    QVariantList userList() const;
    QString roomIdText() const { return m_roomId.value_or(QString()); }
    QVariantMap musicMap() const { return m_music.toVariantMap(); }
    MessageListModel *messageModel() const { return m_messageModel; }
    UnreadTracker *unread() const { return m_unread; }

signals:
    void changed();

private:
    void notify();
    void stopLive();
    void closeApi();
    void closeSocket(QWebSocket *socket);
    QString roomPath(const QString &roomId, const QString &rest = {}) const;

    QCoro::Task<> _start();
    QCoro::Task<> _connectEvents(qint64 generation);
    void _scheduleReconnect(qint64 generation);
    QCoro::Task<> _handleEvent(qint64 generation, QString text);
    QCoro::Task<> _refreshTick();
    QCoro::Task<> postToRadio(QString rest, OrderedJson body);
    // Takes the task by value, because the wrapping coroutine must own it until it has finished.
    void startGuarded(QCoro::Task<> task);

    CredentialStore &m_store;
    ApiOptions m_apiOptions;
    SessionTimings m_timings;

    std::shared_ptr<Api> m_api;
    std::optional<UserRecord> m_user;
    QList<RoomRecord> m_rooms;
    QList<UserRecord> m_users;
    MusicState m_music;
    std::optional<QString> m_roomId;
    std::optional<QString> m_error;
    bool m_restored = false;
    bool m_catchingUp = false;
    bool m_sending = false;
    bool m_hasOlder = false;
    // Copied before a wait and compared after it; _start() raises it, which makes answers from the
    // earlier sign-in stale.
    qint64 m_generation = 0;
    // Cursor for the next catch-up. Sending leaves it alone on purpose: at 40, with another user's
    // message 41 and the own one 42, moving it to 42 would skip 41.
    qint64 m_lastSeq = 0;
    // Raised by each selectRoom(), also for the room already selected, so comparing room ids
    // cannot replace it.
    qint64 m_selection = 0;
    // Keeps catchUp() from asking with cursor 0 while the first page is still on its way.
    bool m_loadingRoom = false;
    bool m_disposed = false;

    // QPointer because sockets and timers delete themselves later or go with their parent; the
    // pointer then reads as null.
    QPointer<QWebSocket> _socket;
    QPointer<QTimer> _refreshTimer;
    QPointer<QTimer> _reconnectTimer;
    // Text, nonce and room describe one unsent message and change together; updating one alone
    // would tie a nonce to the wrong message.
    std::optional<QString> _pendingText;
    std::optional<QString> _clientNonce;
    std::optional<QString> _pendingRoomId;
    bool _catchUpAgain = false; // news arrived while a catch-up ran

    MessageListModel *m_messageModel;
    UnreadTracker *m_unread;
    ReadPositions *m_positions = nullptr;
};
