/*
 * Carries one account through signing in, restoring a stored sign-in, signing out and teardown.
 * login() writes a record with the server and token under kSessionKey; restore() reads it back,
 * and both then set the Api and the user and run _start(). logout() and dispose() undo this, both
 * raising m_generation and stopping the timers before the socket and the Api go. The coroutines
 * can outlive the session, so after a wait they check a QPointer to it before touching members.
 */
#include "Session.h"

#include "JsonShape.h"
#include "MessageListModel.h"
#include "ReadPositions.h"
#include "SignInFailureText.h"
#include "api/Failures.h"
#include "api/ServerAddress.h"
#include "platform/CredentialStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QCoroSignal>


Session::Session(CredentialStore &store, ApiOptions apiOptions, SessionTimings timings, QObject *parent)
    : QObject(parent), m_store(store), m_apiOptions(std::move(apiOptions)), m_timings(timings),
      m_messageModel(new MessageListModel(this)), m_unread(new UnreadTracker(this))
{
}

void Session::setLocalState(DeviceStateFile *file)
{
    // The old positions are deleted here, so the tracker must get the new object before it is used
    // again.
    delete m_positions;
    m_positions = new ReadPositions(file, this);
    m_unread->setPositions(m_positions);
}

// Tears down here, while the members and child objects still exist; ~QObject deletes the children
// only afterwards.
Session::~Session()
{
    if (!m_disposed)
        dispose();
}

void Session::notify()
{
    if (!m_disposed)
        emit changed();
}

QVariantMap Session::userMap() const
{
    return m_user ? m_user->toVariantMap() : QVariantMap();
}

QVariantList Session::roomList() const
{
    QVariantList list;
    list.reserve(m_rooms.size());
    for (const auto &room : m_rooms)
        list.append(room.toVariantMap());
    return list;
}

QVariantList Session::userList() const
{
    QVariantList list;
    list.reserve(m_users.size());
    for (const auto &user : m_users)
        list.append(user.toVariantMap());
    return list;
}

const QList<ChatMessage> &Session::messages() const
{
    return m_messageModel->messages();
}

// Only the room id goes through Api::segment(); `rest` is appended unchanged, so it must bring its
// own leading slash.
QString Session::roomPath(const QString &roomId, const QString &rest) const
{
    return QStringLiteral("/v1/rooms/") + Api::segment(roomId) + rest;
}

void Session::closeApi()
{
    if (m_api)
        m_api->close();
}

// Deleting a timer also drops its connections, so a timeout still pending can no longer arrive.
void Session::stopLive()
{
    if (_refreshTimer)
        delete _refreshTimer.data();
    if (_reconnectTimer)
        delete _reconnectTimer.data();
}

void Session::closeSocket(QWebSocket *socket)
{
    if (!socket)
        return;
    socket->close();
    // close() may finish at once or leave a closing handshake running. Once the socket is
    // unconnected no further disconnected() would come to trigger the deletion, so that case
    // deletes it directly.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

QCoro::Task<> Session::restore()
{
    // Turns null when the session is destroyed during a wait. It must be tested before m_disposed,
    // which is itself a member.
    QPointer<Session> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> stored = co_await m_store.read(kSessionKey);
        if (!self || m_disposed)
            co_return;
        if (stored) {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                throw FormatError(QStringLiteral("Збережений вхід пошкоджено."));
            const QJsonObject entry = doc.object();
            // The stored record is ours, not the server's: a member of another
            // type is a format failure of the record.
            const QJsonValue serverValue = entry.value(QStringLiteral("server"));
            const QJsonValue tokenValue = entry.value(QStringLiteral("token"));
            if (!serverValue.isString() || !tokenValue.isString())
                throw FormatError(QStringLiteral("Збережений вхід пошкоджено."));
            const QUrl server = parseServer(serverValue.toString());
            const QString token = tokenValue.toString();
            m_api = Api::create(server, token, m_apiOptions);
            const QJsonValue me = co_await m_api->request(QStringLiteral("/v1/me"));
            if (!self || m_disposed)
                co_return;
            m_user = jsonshape::object(me, "дані користувача");
            co_await _start();
            if (!self || m_disposed)
                co_return;
        }
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the failure is kept and the cleanup,
        // which may wait for the store, runs below.
        failure = std::current_exception();
    }

    std::exception_ptr cleanupFailure;
    if (failure) {
        if (!self) // destroyed while the request was out
            co_return;
        m_error = QStringLiteral("Не вдалося відновити вхід. ") + signInFailureText(failure);
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException &e) {
            // Only a 401 removes the stored record. After another failure, say a 503 or no
            // network, the record stays and a later restore() can try it again.
            refused = e.statusCode() == 401;
        } catch (...) {
        }
        try {
            if (refused) {
                co_await m_store.remove(kSessionKey);
                if (!self || m_disposed)
                    co_return;
            }
            closeApi();
            m_api.reset();
            m_user.reset();
        } catch (...) {
            cleanupFailure = std::current_exception();
        }
    }
    // Reached with no stored record, after success and after a failure alike. A cleanup failure is
    // thrown only after notify(), so listeners have been told by then.
    m_restored = true;
    notify();
    if (cleanupFailure)
        std::rethrow_exception(cleanupFailure);
}

QCoro::Task<> Session::login(QString server, QString username, QString password,
                             std::optional<QString> displayName, std::optional<QString> invitationCode)
{
    QPointer<Session> self(this);
    const QUrl address = parseServer(server);
    // The new Api stays local until the answer is checked and the record written; a failure before
    // that leaves the current account in place. An invalid address throws even earlier, before
    // anything is created.
    auto api = Api::create(address, std::nullopt, m_apiOptions);
    try {
        OrderedJson body;
        body.add(QStringLiteral("username"), username).add(QStringLiteral("password"), password);
        if (invitationCode)
            body.add(QStringLiteral("registration_code"), *invitationCode);
        if (displayName)
            body.add(QStringLiteral("display_name"), *displayName);
        // An invitation code turns the sign-in into a registration; apart from the code itself the
        // body is built the same way.
        const QString path = invitationCode ? QStringLiteral("/v1/register") : QStringLiteral("/v1/login");
        const QJsonValue answer = co_await api->request(path, QStringLiteral("POST"), body);
        if (!self || m_disposed)
            throw StateError(QStringLiteral("Сеанс завершено."));

        const QJsonObject object = jsonshape::object(answer, "відповідь на вхід");
        const QString token = jsonshape::text(object.value(QStringLiteral("token")), "токен");
        const QJsonObject user = jsonshape::object(object.value(QStringLiteral("user")), "дані користувача");
        // This Api was created without a token, and _start() runs only after it has one.
        api->setToken(token);

        const QByteArray entry = OrderedJson()
                                     .add(QStringLiteral("server"), serverText(address))
                                     .add(QStringLiteral("token"), token)
                                     .toJson();
        // Written before the members change, so a store that fails to write leaves the former Api
        // and user untouched.
        co_await m_store.write(kSessionKey, QString::fromUtf8(entry));
        if (!self || m_disposed)
            throw StateError(QStringLiteral("Сеанс завершено."));

        if (m_api && m_api != api)
            m_api->close();
        m_api = api;
        m_user = user;
        m_error.reset();
        co_await _start();
        if (!self || m_disposed)
            co_return;
        notify();
    } catch (...) {
        // Closes the new Api if the session is gone or never took it over. Once m_api holds it, a
        // failure in _start() is passed on with the Api left open.
        if (!self || m_api != api)
            api->close();
        throw;
    }
}

QCoro::Task<> Session::logout()
{
    QPointer<Session> self(this);
    ++m_generation;
    stopLive();
    if (_socket) {
        QWebSocket *socket = _socket.data();
        // Taken out of the member before the wait, so that code running meanwhile no longer finds
        // this socket.
        _socket.clear();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->close();
            // Checked again because close() can disconnect at once; the signal would then already
            // have passed and the wait would never end.
            if (socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket, &QWebSocket::disconnected);
        }
        socket->deleteLater();
        if (!self)
            co_return;
    }
    // The request needs the Api still open, so closeApi() comes only after it.
    if (m_api) {
        try {
            co_await m_api->request(QStringLiteral("/v1/logout"), QStringLiteral("POST"));
        } catch (...) {
            // Signing out goes on whatever the server says.
        }
        if (!self)
            co_return;
    }
    // If the removal throws, nothing below runs: the Api, user and rooms stay as they are and the
    // caller gets the exception.
    co_await m_store.remove(kSessionKey);
    if (!self)
        co_return;
    closeApi();
    m_api.reset();
    m_user.reset();
    m_roomId.reset();
    _pendingRoomId.reset();
    _pendingText.reset();
    _clientNonce.reset();
    m_error.reset();
    m_rooms.clear();
    m_users.clear();
    m_messageModel->reset({});
    m_music = MusicState();
    m_unread->end();
    // Comes last, so listeners see the account, rooms and messages cleared together.
    notify();
}

// Teardown without waiting. Unlike logout() it sends no request to the server and keeps the stored
// record, so a later session can restore from it. A second call does nothing.
void Session::dispose()
{
    if (m_disposed)
        return;
    ++m_generation;
    stopLive();
    if (_socket) {
        closeSocket(_socket.data());
        _socket.clear();
    }
    closeApi();
    m_unread->end();
    // From here notify() stays silent, and a restore() or login() resumed after a wait stops at
    // its next check.
    m_disposed = true;
    disconnect(this, &Session::changed, nullptr, nullptr);
}

