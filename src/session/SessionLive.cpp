// Keeping the signed-in state current: the event stream and the periodic
// refresh.
#include "JsonShape.h"
#include "Session.h"
#include "WebSocketOpen.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <QCoroSignal>
#include <QCoroWebSocket>

namespace {

// Events are notices of a few hundred bytes; without a limit a message of up
// to about 2 GiB would be gathered in memory.
constexpr qint64 kMaxEventBytes = 64 * 1024;

// The failure's text form, as the chat pane shows it.
QString textOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("Невідома помилка.");
    }
}

} // namespace

bool Session::eventsConnected() const
{
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void Session::startGuarded(QCoro::Task<> task)
{
    // Runs a background task; its failure becomes the session's error line.
    [](QPointer<Session> self, QCoro::Task<> task) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self && !self->m_disposed) {
            self->m_error = textOf(failure);
            self->notify();
        }
    }(QPointer<Session>(this), std::move(task));
}

QCoro::Task<> Session::_start()
{
    QPointer<Session> self(this);
    const qint64 generation = ++m_generation;
    if (m_user)
        m_unread->begin(m_api, *m_user);
    std::exception_ptr failure;
    try {
        co_await refreshRooms();
        if (!self)
            co_return;
        if (!m_rooms.isEmpty())
            co_await selectRoom(jsonshape::text(m_rooms.first().value(QStringLiteral("id")), "кімнату"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Signed out or signed in again meanwhile: that generation owns the
    // stream and the timer now.
    if (!self || m_disposed || generation != m_generation)
        co_return;
    if (failure)
        m_error = textOf(failure);

    // A new generation replaces what the previous one left running.
    stopLive();
    if (_socket) {
        closeSocket(_socket.data());
        _socket.clear();
    }
    _connectEvents(generation);

    auto *timer = new QTimer(this);
    timer->setInterval(m_timings.refreshInterval);
    connect(timer, &QTimer::timeout, this, [this] { startGuarded(_refreshTick()); });
    timer->start();
    _refreshTimer = timer;
}

QCoro::Task<> Session::_refreshTick()
{
    QPointer<Session> self(this);
    // Without the event stream nothing names the other rooms: look at them
    // on each tick until it is back.
    if (!eventsConnected())
        m_unread->catchUpAll();
    co_await refreshRooms();
    if (!self)
        co_return;
    if (!m_roomId && !m_rooms.isEmpty()) {
        co_await selectRoom(jsonshape::text(m_rooms.first().value(QStringLiteral("id")), "кімнату"));
        if (!self)
            co_return;
    }
    co_await catchUp();
    if (!self)
        co_return;
    co_await refreshMusic();
}

QCoro::Task<> Session::_connectEvents(qint64 generation)
{
    QPointer<Session> self(this);
    if (generation != m_generation || !m_api)
        co_return;

    QWebSocket *socket = nullptr;
    bool failed = false;
    try {
        QUrl url = m_api->server();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/v1/events"));
        if (url.port() == 443)
            url.setPort(-1);
        QNetworkRequest request(url);
        if (m_api->token())
            request.setRawHeader("Authorization", "Bearer " + m_api->token()->toUtf8());

        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setSslConfiguration(m_api->sslConfiguration());
        socket->setMaxAllowedIncomingMessageSize(kMaxEventBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxEventBytes);

        const bool opened = co_await WebSocketOpen(socket, request, m_timings.eventsOpenLimit);
        if (!self)
            co_return;
        if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
            socket->abort();
            socket->deleteLater();
            socket = nullptr;
            failed = true;
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        _scheduleReconnect(generation);
        co_return;
    }

    if (generation != m_generation) {
        socket->close();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            co_await qCoro(socket, &QWebSocket::disconnected);
        socket->deleteLater();
        co_return;
    }

    // A connection whose catch-up failed is still open: close it so the next
    // attempt does not leave it behind.
    if (_socket)
        closeSocket(_socket.data());
    _socket = socket;

    // Keep-alive: a ping every interval; a peer that has not answered the
    // previous one by then is gone.
    auto *ping = new QTimer(socket);
    auto answered = std::make_shared<bool>(true);
    ping->setInterval(m_timings.pingInterval);
    connect(socket, &QWebSocket::pong, socket, [answered] { *answered = true; });
    connect(ping, &QTimer::timeout, socket, [socket, answered] {
        if (!*answered) {
            socket->abort();
            return;
        }
        *answered = false;
        socket->ping();
    });
    ping->start();

    connect(socket, &QWebSocket::textMessageReceived, this, [this, generation](const QString &text) {
        startGuarded(_handleEvent(generation, text));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, generation](const QByteArray &) {
        if (generation != m_generation)
            return;
        m_error = QStringLiteral("Сервер надіслав подію у неочікуваному форматі.");
        notify();
    });
    // Whatever ends the connection, an error included, leads to one reconnect.
    connect(socket, &QWebSocket::disconnected, this, [this, generation, socket] {
        // QWebSocket closes with this code itself when a message is over the limit.
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData && generation == m_generation) {
            m_error = QStringLiteral("Сервер надіслав завелику подію.");
            notify();
        }
        if (_socket == socket)
            _socket.clear();
        socket->deleteLater();
        _scheduleReconnect(generation);
    });

    // What the other rooms got while there was no connection; the first
    // connection leaves that to the look at start.
    m_unread->catchUpAll();
    std::exception_ptr catchUpFailure;
    try {
        co_await catchUp();
    } catch (...) {
        catchUpFailure = std::current_exception();
    }
    if (self && catchUpFailure && _socket == socket) {
        _socket.clear();
        socket->disconnect(this);
        closeSocket(socket);
        _scheduleReconnect(generation);
    }
}

void Session::_scheduleReconnect(qint64 generation)
{
    if (generation != m_generation || m_disposed)
        return;
    if (_reconnectTimer)
        delete _reconnectTimer.data();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(m_timings.reconnectDelay);
    connect(timer, &QTimer::timeout, this, [this, generation, timer] {
        timer->deleteLater();
        _connectEvents(generation);
    });
    timer->start();
    _reconnectTimer = timer;
}

QCoro::Task<> Session::_handleEvent(qint64 generation, QString text)
{
    QPointer<Session> self(this);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw DataError(QStringLiteral("Сервер надіслав подію у неочікуваному форматі."));
    if (generation != m_generation)
        co_return;
    const QJsonObject event = doc.object();
    const QJsonValue kind = event.value(QStringLiteral("kind"));
    const QJsonValue room = event.value(QStringLiteral("room_id"));
    const bool resync = kind == QJsonValue(QStringLiteral("resync"));

    // News of another room is counted there; the kinds about the room list
    // and the radio bring no messages.
    if (room.isString() && room != QJsonValue(m_roomId.value_or(QString())) && !resync
        && kind != QJsonValue(QStringLiteral("rooms")) && kind != QJsonValue(QStringLiteral("music")))
        m_unread->roomChanged(room.toString());
    else if (resync)
        m_unread->catchUpAll();

    if (kind == QJsonValue(QStringLiteral("rooms")) || resync) {
        co_await refreshRooms();
        if (!self)
            co_return;
    }
    // Both absent, or both the same text; a number never names a room.
    const bool namesSelected = m_roomId ? room == QJsonValue(*m_roomId) : room.isUndefined();
    if (namesSelected || resync) {
        co_await catchUp();
        if (!self)
            co_return;
    }
    const bool selectedNow = m_roomId ? room == QJsonValue(*m_roomId) : room.isUndefined();
    if ((kind == QJsonValue(QStringLiteral("music")) && selectedNow) || resync)
        co_await refreshMusic();
}
