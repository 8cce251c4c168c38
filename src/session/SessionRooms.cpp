// Rooms, messages and people of the signed-in server.
#include "JsonShape.h"
#include "MessageListModel.h"
#include "Session.h"

#include <QUuid>

namespace {

// No request here sends a page size, so this has to equal the server's own. Were the server to
// send 50 at a time, each page would look like the last one, and catchUp would stop early.
constexpr int kPageSize = 100; // a full page means more may exist

// Thrown by operations that cannot go on without an Api; refreshRooms and catchUp, which the timer
// also runs, return quietly instead.
StateError notSignedIn()
{
    return StateError(QStringLiteral("Вхід не виконано."));
}

} // namespace

QCoro::Task<> Session::refreshRooms()
{
    QPointer<Session> self(this);
    const qint64 generation = m_generation;
    if (!m_api)
        co_return;
    const QJsonValue answer = co_await m_api->request(QStringLiteral("/v1/rooms"));
    // The sign-in may have changed during the wait; the old server's rooms must not replace the
    // new list.
    if (!self || generation != m_generation)
        co_return;
    m_rooms = jsonshape::objects(answer, "список кімнат");
    // The tracker gets the list before `changed` goes out, so listeners find unread state that
    // matches the rooms.
    m_unread->setRooms(m_rooms);
    notify();
}

// Empties the room's state at once, then fills it from the newest page. Each call takes its own
// selection number, so the last call wins: if A takes 1 and B takes 2, A's late answer finds 2 and
// is dropped. Failures are rethrown to the caller.
QCoro::Task<> Session::selectRoom(QString id)
{
    QPointer<Session> self(this);
    const qint64 selection = ++m_selection;
    m_lastSeq = 0;
    // While this is set catchUp returns at once; otherwise it would page through the whole room
    // from cursor 0.
    m_loadingRoom = true;
    m_roomId = id;
    m_unread->setSelected(id);
    m_messageModel->reset({});
    m_music = MusicState();
    m_hasOlder = false;
    notify();

    const qint64 generation = m_generation;
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw notSignedIn();
        const QJsonValue answer = co_await m_api->request(roomPath(id, QStringLiteral("/messages")));
        if (!self)
            co_return;
        if (generation != m_generation || selection != m_selection) {
            // Only the sign-in moved on, so no later selectRoom will clear the flag. If the
            // selection moved too, the flag belongs to the newer call.
            if (selection == m_selection)
                m_loadingRoom = false;
            co_return;
        }
        QList<ChatMessage> page = messagesFromJson(answer);
        // Passed as not live, so these messages are counted but not announced as arrivals. It has
        // to come before the page is moved into the model.
        m_unread->seen(id, page, false);
        m_lastSeq = page.isEmpty() ? 0 : page.last().seq;
        m_hasOlder = page.size() == kPageSize;
        m_messageModel->reset(std::move(page));
        notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) // destroyed while the request was out; only a failure gets here
        std::rethrow_exception(failure);
    if (selection == m_selection)
        m_loadingRoom = false;
    if (failure)
        std::rethrow_exception(failure);
    co_await refreshMusic();
}

// Asks for messages after the cursor until a page comes back short. From cursor 40, a full page 41
// to 140 moves it to 140; a next page of 30 ends the loop unless more news was flagged meanwhile.
QCoro::Task<> Session::catchUp()
{
    QPointer<Session> self(this);
    const qint64 generation = m_generation;
    const qint64 selection = m_selection;
    const std::optional<QString> roomId = m_roomId;
    if (!roomId || !m_api || m_loadingRoom)
        co_return;
    if (m_catchingUp) {
        // The running catch-up may have asked before this news was stored:
        // it asks once more when it is done.
        _catchUpAgain = true;
        co_return;
    }

    m_catchingUp = true;
    _catchUpAgain = false;
    qint64 cursor = m_lastSeq;
    std::exception_ptr failure;
    try {
        for (;;) {
            const QJsonValue answer = co_await m_api->request(
                roomPath(*roomId, QStringLiteral("/messages?after=%1").arg(cursor)));
            if (!self)
                co_return;
            // Leaves the loop rather than the method, so that the running flags below are still
            // cleared.
            if (selection != m_selection || generation != m_generation)
                break;
            const QList<ChatMessage> page = messagesFromJson(answer);
            // A full page that does not move the cursor on would be asked for
            // again and again.
            if (page.size() == kPageSize && page.last().seq <= cursor)
                throw DataError(QStringLiteral("Сервер повторно надіслав уже отримані повідомлення."));
            m_messageModel->merge(page);
            m_unread->seen(*roomId, page, true);
            if (!page.isEmpty())
                cursor = page.last().seq;
            m_lastSeq = cursor;
            m_error.reset();
            notify();
            if (page.size() < kPageSize) {
                if (!_catchUpAgain)
                    break;
                // Cleared before the next request, so news arriving during that one asks for yet
                // another round.
                _catchUpAgain = false;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) // destroyed while the request was out; only a failure gets here
        std::rethrow_exception(failure);
    m_catchingUp = false;
    _catchUpAgain = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> Session::send(QString text)
{
    QPointer<Session> self(this);
    const QString trimmed = text.trimmed();
    const qint64 generation = m_generation;
    if (trimmed.isEmpty() || !m_roomId || m_sending)
        co_return;

    // A retry of the same text in the same room keeps the nonce of the failed attempt; a different
    // text or room gets a new one.
    if (_pendingText != trimmed || _pendingRoomId != m_roomId) {
        _clientNonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _pendingText = trimmed;
        _pendingRoomId = m_roomId;
    }
    // The selection may change during the wait, so the room is fixed here.
    const QString room = *_pendingRoomId;
    m_sending = true;
    notify();

    std::exception_ptr failure;
    try {
        if (!m_api)
            throw notSignedIn();
        OrderedJson body;
        body.add(QStringLiteral("body"), trimmed).add(QStringLiteral("client_nonce"), *_clientNonce);
        const QJsonValue answer = co_await m_api->request(roomPath(room, QStringLiteral("/messages")),
                                                          QStringLiteral("POST"), body);
        if (!self)
            co_return;
        if (generation != m_generation) {
            m_sending = false;
            notify();
            co_return;
        }
        const ChatMessage message = ChatMessage::fromJson(jsonshape::object(answer, "повідомлення"));
        // The message is shown only if its room is still selected, but counted either way.
        // m_lastSeq stays put, so the next catchUp still fetches others' messages stored before
        // this one.
        if (m_roomId == room)
            m_messageModel->merge({message});
        m_unread->seen(room, {message}, true);
        // Dropped only once the answer has been parsed; after any failure the nonce survives for
        // the retry.
        _pendingRoomId.reset();
        _clientNonce.reset();
        _pendingText.reset();
        m_error.reset();
        m_sending = false;
        notify();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!self) // destroyed while the request was out
            std::rethrow_exception(failure);
        m_sending = false;
        notify();
        std::rethrow_exception(failure);
    }
}

// Asks for the page before the oldest message held. The catch-up cursor and the unread counts are
// not touched, as old messages are not news.
QCoro::Task<> Session::loadOlder()
{
    QPointer<Session> self(this);
    if (messages().isEmpty() || !m_roomId)
        co_return;
    const qint64 generation = m_generation;
    const QString room = *m_roomId;
    if (!m_api)
        throw notSignedIn();
    const QJsonValue answer = co_await m_api->request(
        roomPath(room, QStringLiteral("/messages?before=%1").arg(messages().first().seq)));
    if (!self || m_roomId != room || generation != m_generation)
        co_return;
    const QList<ChatMessage> page = messagesFromJson(answer);
    m_messageModel->merge(page);
    // If exactly 100 messages were left this stays true, and the next call gets an empty page and
    // clears it.
    m_hasOlder = page.size() == kPageSize;
    notify();
}

QCoro::Task<> Session::openDirect(QString userId)
{
    QPointer<Session> self(this);
    if (!m_api)
        throw notSignedIn();
    const QJsonValue answer = co_await m_api->request(QStringLiteral("/v1/direct/") + Api::segment(userId),
                                                      QStringLiteral("POST"));
    const QString roomId = jsonshape::text(jsonshape::object(answer, "кімнату").value(QStringLiteral("id")), "кімнату");
    if (!self)
        co_return;
    // The list is refreshed first so that a newly created chat can be in it before it is selected.
    co_await refreshRooms();
    if (!self)
        co_return;
    co_await selectRoom(roomId);
}

QCoro::Task<> Session::loadUsers()
{
    QPointer<Session> self(this);
    const qint64 generation = m_generation;
    if (!m_api)
        throw notSignedIn();
    const QJsonValue answer = co_await m_api->request(QStringLiteral("/v1/users"));
    if (!self || generation != m_generation)
        co_return;
    const QList<QJsonObject> all = jsonshape::objects(answer, "список користувачів");
    // With no user this is null, which differs from a text id, so nobody is left out; a user
    // record lacking an id gives undefined, with the same result.
    const QJsonValue me = m_user ? m_user->value(QStringLiteral("id")) : QJsonValue();
    QList<UserRecord> others;
    for (const auto &user : all)
        if (me.isUndefined() || user.value(QStringLiteral("id")) != me)
            others.append(user);
    m_users = std::move(others);
}
