/*
 * Joins accounts, rooms, radio, HTTP and event streams into one server, and lets the owning
 * process drive it directly. HttpFront reports each request to the observer, then hands ordinary
 * ones to the router and WebSocket upgrades to the upgrade check; accepted sockets end up in the
 * EventHub. Routes and the public methods work on the same Context, so a change made from code
 * notifies clients as well. LiveKit must be configured before the radio player starts.
 */
#include "DevServer.h"

#include "ApiError.h"
#include "Faults.h"
#include "HttpFront.h"
#include "RadioPlayer.h"
#include "Router.h"
#include "Routes.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QWebSocket>

#include <stdexcept>

namespace devserver {

// An unknown id gives an empty name, not an error.
QString Context::displayName(const QString &userId) const
{
    const User *user = accounts.find(userId);
    return user ? user->displayName : QString();
}

// A direct room concerns its members alone; other rooms go to every account. Ids without an open
// stream are harmless here, since EventHub::send only looks at the connections it has.
QStringList Context::audience(const Room &room) const
{
    return room.direct ? room.members : accounts.ids();
}

void Context::notifyRoom(const Room &room, const QJsonObject &event) const
{
    events->send(audience(room), event);
}

// The event goes out before the hook runs, which gives the radioChanged signal its promised place
// right after the "music" event.
void Context::radioChanged(const Room &room) const
{
    notifyRoom(room, QJsonObject{{"kind", "music"}, {"room_id", room.id}});
    if (onRadioChanged)
        onRadioChanged(room.id);
}

// Members are destroyed from the bottom up, so the order matters: the player goes before the radio
// in ctx, and front goes before the faults it holds by reference.
struct DevServer::Private {
    Context ctx;
    Router router;
    Faults faults;
    EventHub events;
    std::unique_ptr<HttpFront> front;
    bool refuseEvents = false;
    QHash<QString, HttpRequest> lastRequests; // "METHOD path"
    QHash<QString, int> requestCounts;
    std::unique_ptr<RadioPlayer> player; // last: it works on the radio above

    // The method is upper-cased so that lookups may use any case: "get" and "/v1/events" give "GET
    // /v1/events". The path must match exactly.
    static QString key(const QString &method, const QString &path) { return method.toUpper() + ' ' + path; }
};

DevServer::DevServer(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Both ends of this pointer live in the same heap-allocated Private, so it stays valid as long
    // as ctx does.
    d->ctx.events = &d->events;
    d->ctx.now = [] { return QDateTime::currentSecsSinceEpoch(); };
    // Runs for changes from routes, from setRadioError and from the player itself. The player may
    // not exist yet, because the radio keeps its queue without one; when it does, it hears of the
    // change before outside listeners.
    d->ctx.onRadioChanged = [this](const QString &roomId) {
        if (d->player)
            d->player->roomChanged(roomId);
        Q_EMIT radioChanged(roomId);
    };
    addAccountRoutes(d->router, d->ctx);
    addRoomRoutes(d->router, d->ctx);
    addRadioRoutes(d->router, d->ctx);
    addVoiceRoutes(d->router, d->ctx);

    connect(&d->events, &EventHub::opened, this, &DevServer::eventConnectionOpened);
    connect(&d->events, &EventHub::closed, this, &DevServer::eventConnectionClosed);

    auto handler = [this](const HttpRequest &request) { return d->router.dispatch(request, d->ctx.accounts); };
    // Returning no value accepts the upgrade; a response refuses it. The refuse switch is tested
    // before the faults, so handshakes it turns away do not use up a fault's count.
    auto upgradeCheck = [this](const HttpRequest &request) -> std::optional<HttpResponse> {
        if (request.path != u"/v1/events")
            return HttpResponse::error(404, QStringLiteral("Не знайдено"));
        if (d->refuseEvents)
            return HttpResponse::error(503, QStringLiteral("Потік подій тимчасово недоступний"));
        // take counts the request even when the fault has no status. A dropping fault limited to 1
        // is therefore spent by one handshake, which still goes through.
        if (const auto fault = d->faults.take(request.method, request.path); fault && fault->status != 0)
            return HttpResponse{fault->status, fault->body};
        return std::nullopt;
    };
    // HttpFront calls this before any fault acts, so dropped, hanging and refused requests are
    // recorded too. The key leaves out the query: requests that differ only there share one count,
    // and the latest replaces the stored one.
    auto observer = [this](const HttpRequest &request) {
        const QString key = Private::key(QString::fromLatin1(request.method), request.path);
        d->lastRequests.insert(key, request);
        ++d->requestCounts[key];
        Q_EMIT requestReceived(QString::fromLatin1(request.method), request.path);
    };
    d->front = std::make_unique<HttpFront>(d->faults, handler, upgradeCheck, observer);

    // One signal may stand for several waiting sockets, so the loop takes them until none is left.
    connect(d->front.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (auto socket = d->front->nextPendingWebSocketConnection()) {
            // Authorised by the handshake's header; the upgrade itself cannot be refused
            // per token, so a bad one gets the stream closed with 4001 instead.
            HttpRequest handshake;
            // Only this header is copied, which is enough for bearerToken to read the token just
            // as it does for ordinary requests.
            handshake.headers = {{"Authorization", socket->request().rawHeader("Authorization")}};
            const QString token = Router::bearerToken(handshake);
            const User *user = token.isEmpty() ? nullptr : d->ctx.accounts.userForToken(token);
            // The connection remembers the token's key as well as the user, so revokeToken can
            // later close the streams of that one session.
            if (user)
                d->events.add(std::move(socket), user->id, Accounts::tokenKey(token));
            else
                d->events.reject(std::move(socket));
        }
    });
}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
DevServer::~DevServer() = default;

// ApiError is not a std::exception, so it is turned into one for callers in the process. The
// message survives, the HTTP status does not.
QString DevServer::addUser(const QString &username, const QString &password, const QString &displayName)
{
    try {
        return d->ctx.accounts.create(username, password, displayName).id;
    } catch (const ApiError &e) {
        throw std::invalid_argument(e.message.toStdString());
    }
}

void DevServer::addInvitationCode(const QString &code)
{
    d->ctx.accounts.addInvitationCode(code);
}

// The event follows the insertion, so a client that reloads its list on "rooms" already finds the
// new one.
QString DevServer::addRoom(const QString &id, const QString &name)
{
    const QString roomId = d->ctx.rooms.addRoom(id, name).id;
    d->events.send(d->ctx.accounts.ids(), QJsonObject{{"kind", "rooms"}});
    return roomId;
}

// Both users are checked before the store is touched, so a bad pair creates nothing. A repeated
// call returns the existing room's id and sends no event; the first one tells only the two
// members.
QString DevServer::directRoom(const QString &userA, const QString &userB)
{
    if (!d->ctx.accounts.find(userA) || !d->ctx.accounts.find(userB) || userA == userB)
        throw std::invalid_argument("a direct room needs two different existing users");
    bool created = false;
    const Room &room = d->ctx.rooms.direct(userA, userB, &created);
    if (created)
        d->events.send(room.members, QJsonObject{{"kind", "rooms"}});
    return room.id;
}

// Acts as the given user, so refusals of the room lookup or of the post itself surface as
// std::invalid_argument. The message is stored before clients are told to fetch it.
QString DevServer::postMessage(const QString &roomId, const QString &userId, const QString &body)
{
    try {
        const Room &room = d->ctx.rooms.roomFor(roomId, userId);
        const auto posted = d->ctx.rooms.post(room.id, userId, d->ctx.displayName(userId), body,
                                              std::nullopt, d->ctx.now());
        d->ctx.notifyRoom(room, QJsonObject{{"kind", "message"}, {"room_id", room.id}});
        return posted.message.id;
    } catch (const ApiError &e) {
        throw std::invalid_argument(e.message.toStdString());
    }
}

QString DevServer::issueToken(const QString &userId)
{
    return d->ctx.accounts.issueToken(userId);
}

// The token is revoked before its streams close, so a client that reconnects at once with the same
// token is already refused.
void DevServer::revokeToken(const QString &token)
{
    d->ctx.accounts.revokeToken(token);
    d->events.closeToken(Accounts::tokenKey(token));
}

QString DevServer::userId(const QString &username) const
{
    const User *user = d->ctx.accounts.findByUsername(username);
    return user ? user->id : QString();
}

void DevServer::setLiveKit(const LiveKitConfig &config)
{
    d->ctx.liveKit = config;
}

// The text is stored even for an id that has no room; only the notification needs the room to
// exist.
void DevServer::setRadioError(const QString &roomId, const QString &text)
{
    d->ctx.radio.setError(roomId, text);
    if (const Room *room = d->ctx.rooms.find(roomId))
        d->ctx.radioChanged(*room);
}

// Without a complete LiveKit configuration nothing changes. A later call replaces the player.
bool DevServer::startRadioPlayer(const RadioPlayerSettings &settings)
{
    if (!d->ctx.liveKit.isValid())
        return false;
    d->ctx.radio.setPlayerOn(true);
    // Changes the player makes take the same path as those from routes, so they also come back to
    // it through roomChanged.
    d->player = std::make_unique<RadioPlayer>(d->ctx.radio, d->ctx.liveKit, settings, [this](const QString &roomId) {
        if (const Room *room = d->ctx.rooms.find(roomId))
            d->ctx.radioChanged(*room);
    });
    restartRadio();
    return true;
}

// Also works without a player: clients still get the resync. That one frame stands in for a
// "music" event per room, so only the signal is emitted for the rooms on air.
void DevServer::restartRadio()
{
    if (d->player)
        d->player->restart();
    // Whatever clients knew of the radio may be stale now.
    d->events.broadcast(QJsonDocument(QJsonObject{{"kind", "resync"}}).toJson(QJsonDocument::Compact), false);
    for (const QString &roomId : d->ctx.radio.roomsOnAir())
        Q_EMIT radioChanged(roomId);
}

QJsonObject DevServer::radioState(const QString &roomId) const
{
    return d->ctx.radio.state(roomId);
}

bool DevServer::listen(const QSslCertificate &cert, const QSslKey &key, quint16 port, const QHostAddress &address)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return listen(tls, port, address);
}

bool DevServer::listen(const QSslConfiguration &tls, quint16 port, const QHostAddress &address)
{
    return d->front->listen(tls, address, port);
}

quint16 DevServer::port() const
{
    return d->front->port();
}

// The host is fixed to localhost, a name the DevTls certificate carries, whatever address the
// server listens on.
QUrl DevServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port());
    return url;
}

void DevServer::setFault(const QString &method, const QString &pathRegex, const Fault &fault)
{
    d->faults.set(method, pathRegex, fault);
}

void DevServer::clearFaults()
{
    d->faults.clear();
}

void DevServer::setRefuseEvents(bool refuse)
{
    d->refuseEvents = refuse;
}

void DevServer::dropEventConnections(bool abrupt)
{
    d->events.dropAll(abrupt);
}

int DevServer::eventConnectionCount() const
{
    return d->events.count();
}

void DevServer::broadcastEventFrame(const QByteArray &frame, bool binary)
{
    d->events.broadcast(frame, binary);
}

QByteArray DevServer::lastBody(const QString &method, const QString &path) const
{
    return lastRequest(method, path).body;
}

// A request that never came gives an empty HttpRequest, and so an empty lastBody. Use requestCount
// to tell that from a request sent without a body.
HttpRequest DevServer::lastRequest(const QString &method, const QString &path) const
{
    return d->lastRequests.value(Private::key(method, path));
}

int DevServer::requestCount(const QString &method, const QString &path) const
{
    return d->requestCounts.value(Private::key(method, path));
}

} // namespace devserver
