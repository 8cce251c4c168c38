#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace devserver {

// A fault played instead of (or on top of) the normal answer of a route.
// Built with the factories and modifiers, e.g. Fault::dropping().afterEffect().limitedTo(1).
struct Fault {
    int delayMs = 0;      // wait this long before acting
    bool drop = false;    // close the connection without an answer
    bool hang = false;    // keep the connection open and never answer
    int status = 0;       // when non-zero, answer this status with `body` instead
    QByteArray body;
    // Let the request take effect before the fault acts: models an answer lost
    // on its way back (the retry must then be recognised by its nonce).
    bool takeEffect = false;
    // How many matching requests the fault applies to; -1 means until cleared.
    int times = -1;

    static Fault answering(int status, const QByteArray &body = {})
    {
        Fault f;
        f.status = status;
        f.body = body;
        return f;
    }
    static Fault delayed(int ms) { return Fault().after(ms); }
    static Fault dropping()
    {
        Fault f;
        f.drop = true;
        return f;
    }
    static Fault hanging()
    {
        Fault f;
        f.hang = true;
        return f;
    }
    Fault after(int ms) const
    {
        Fault f = *this;
        f.delayMs = ms;
        return f;
    }
    Fault afterEffect() const
    {
        Fault f = *this;
        f.takeEffect = true;
        return f;
    }
    Fault limitedTo(int count) const
    {
        Fault f = *this;
        f.times = count;
        return f;
    }
};

struct LiveKitConfig {
    QString url;       // ws(s):// address handed to clients
    QString apiKey;
    QString apiSecret;
    bool isValid() const { return !url.isEmpty() && !apiKey.isEmpty() && !apiSecret.isEmpty(); }
};

// How long the radio waits on a stream, and how it retries a live one.
struct RadioLimits {
    int startMs = 20000;  // from connecting to the first sound
    int stallMs = 10000;  // no sound for this long: the connection is lost
    // A live stream that played and then broke off is fetched again this many
    // times, the first after `reconnectDelayMs`, each later one after twice
    // as long, before the radio gives up on it.
    int reconnectTries = 3;
    int reconnectDelayMs = 1000;
};

// The radio player's settings (see DevServer::startRadioPlayer).
struct RadioPlayerSettings {
    // A command that turns a YouTube link into a direct audio URL: run
    // without a shell with the link as its last argument, it prints the URL
    // on its first line. Without it YouTube items cannot be played.
    QString youtubeResolver;
    QStringList youtubeResolverArguments; // before the link
    RadioLimits limits;
};

// A request as the server received it.
struct HttpRequest {
    QByteArray method;
    QString path;   // decoded, without the query
    QString query;  // as sent, without the "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

class DevServer : public QObject {
    Q_OBJECT
public:
    static constexpr auto demoInvitationCode = "QUILL-DEMO-2024";

    explicit DevServer(QObject *parent = nullptr);
    ~DevServer() override;

    // Demo users, rooms and messages (see DemoData.cpp).
    void seedDemoData();

    // Returns the new user's id. Throws std::invalid_argument for an invalid or taken name.
    QString addUser(const QString &username, const QString &password, const QString &displayName);
    void addInvitationCode(const QString &code);
    // Throws std::invalid_argument for a taken id or one not of [A-Za-z0-9_.-].
    QString addRoom(const QString &id, const QString &name);
    // The direct room of two users, created on first use; returns its id.
    QString directRoom(const QString &userA, const QString &userB);
    // Posts as the given user; returns the message id.
    QString postMessage(const QString &roomId, const QString &userId, const QString &body);
    // Issues a bearer token for the user without a password round trip.
    QString issueToken(const QString &userId);
    // Ends a session from the server's side, as an administrator would: every
    // request with the token is answered 401 from now on and its event
    // streams are closed.
    void revokeToken(const QString &token);
    QString userId(const QString &username) const;

    void setLiveKit(const LiveKitConfig &config);
    // Plays each room's radio into its LiveKit room, as the participant
    // "music:<room id>". Needs setLiveKit first; returns false (and the
    // radio keeps its queue without playing) when LiveKit is not set up.
    bool startRadioPlayer(const RadioPlayerSettings &settings = {});
    // Starts the radio over from its state: each room's player leaves and
    // comes back, and every event stream is told to "resync".
    void restartRadio();
    // The room's radio state as GET .../music answers it.
    QJsonObject radioState(const QString &roomId) const;
    // Replaces the radio's failure text for a room (empty clears it).
    void setRadioError(const QString &roomId, const QString &text);

    bool listen(const QSslCertificate &cert, const QSslKey &key, quint16 port = 0,
                const QHostAddress &address = QHostAddress::LocalHost);
    bool listen(const QSslConfiguration &tls, quint16 port = 0,
                const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    QUrl baseUrl() const; // https://localhost:<port>

    // Faults: `pathRegex` must match the whole path (query excluded); method "*" matches any.
    // The fault set last for a request wins. On the event-stream handshake only
    // `status` applies (the upgrade is refused with it).
    void setFault(const QString &method, const QString &pathRegex, const Fault &fault);
    void clearFaults();

    // Event stream controls.
    void setRefuseEvents(bool refuse); // handshakes are answered with 503
    void dropEventConnections(bool abrupt = false); // close (1001) or abort every event socket
    int eventConnectionCount() const;
    // Sends a frame as is to every open event socket: events the server never
    // sends on its own ({"kind":"resync"}) or malformed ones.
    void broadcastEventFrame(const QByteArray &frame, bool binary = false);

    // What the server received, for tests that check exact requests.
    QByteArray lastBody(const QString &method, const QString &path) const;
    HttpRequest lastRequest(const QString &method, const QString &path) const;
    int requestCount(const QString &method, const QString &path) const;

Q_SIGNALS:
    void requestReceived(const QString &method, const QString &path);
    void eventConnectionOpened(const QString &userId);
    void eventConnectionClosed(const QString &userId);
    // After every change of a room's radio, right after its "music" event.
    void radioChanged(const QString &roomId);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace devserver
