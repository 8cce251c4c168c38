/*
 * Stateless helpers that translate between the server's signalling data and what the client and
 * webrtcbin use. Addresses are built and checked before connecting, and protobuf messages are
 * turned into frames and back. Offers, candidates and ICE servers are reshaped into plain Qt
 * types. Malformed addresses throw FormatError, while unreadable frames and candidates give an
 * empty optional.
 */
#include "signal/SignalProtocol.h"

#include "api/Failures.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrlQuery>

#include <array>

namespace media::lk {

// Encrypted schemes pass for any host. Otherwise the host must be "localhost" or a loopback IP
// literal; names are not resolved, so another name pointing at this machine is still rejected.
void requireEncryptedUnlessLoopback(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"wss" || scheme == u"https")
        return;
    const QString host = url.host();
    const QHostAddress address(host);
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || (!address.isNull() && address.isLoopback()))
        return;
    throw FormatError(QStringLiteral("Сервер видав незахищену адресу голосового зв’язку, тому з’єднання не встановлено."));
}

// For example, an https address with the path "/voice" becomes wss with "/voice/rtc" and the query
// built below.
QUrl signalUrl(const QString &serverUrl, const JoinOptions &options)
{
    // Strict parsing makes a malformed address invalid instead of quietly repairing it.
    QUrl url(serverUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || !(scheme == u"ws" || scheme == u"wss" || scheme == u"http" || scheme == u"https"))
        throw FormatError(QStringLiteral("Сервер видав неправильну адресу голосового зв’язку."));
    url.setScheme(scheme == u"http" ? QStringLiteral("ws") : scheme == u"https" ? QStringLiteral("wss") : scheme);
    requireEncryptedUnlessLoopback(url);

    // The slash is added only when missing, so an empty path gives "/rtc" and "/voice/" does not
    // get a double slash.
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("rtc"));

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(protocolVersion));
    // "cpp" is a name the server knows; an unknown one makes it guess a
    // browser from the User-Agent.
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    if (!options.clientVersion.isEmpty())
        query.addQueryItem(QStringLiteral("version"), options.clientVersion);
    query.addQueryItem(QStringLiteral("os"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("auto_subscribe"), options.autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("adaptive_stream"), options.adaptiveStream ? QStringLiteral("1") : QStringLiteral("0"));
    // Replaces any query the server address came with. The fragment goes too, as WebSocket
    // addresses may not have one.
    url.setQuery(query);
    url.setFragment({});
    return url;
}

// Expects an address made by signalUrl(). The query is kept, so the server judges the same
// parameters: "/rtc?protocol=15" becomes "/rtc/validate?protocol=15".
QUrl validateUrl(const QUrl &signalUrl)
{
    QUrl url = signalUrl;
    url.setScheme(url.scheme() == u"wss" ? QStringLiteral("https") : QStringLiteral("http"));
    url.setPath(url.path() + QStringLiteral("/validate"));
    return url;
}

QByteArray encode(const livekit::SignalRequest &request)
{
    const std::string bytes = request.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// An empty frame is a valid protobuf message, so it yields a response with no case set rather than
// nullopt. The size fits an int because the socket refuses messages above maxMessageSize.
std::optional<livekit::SignalResponse> decode(const QByteArray &frame)
{
    livekit::SignalResponse response;
    if (!response.ParseFromArray(frame.constData(), int(frame.size())))
        return std::nullopt;
    return response;
}

QHash<QString, QString> trackIdsByMid(const livekit::SessionDescription &offer)
{
    QHash<QString, QString> tracks;
    // A non-empty table is used alone and the SDP is not consulted to fill gaps.
    for (const auto &[mid, trackId] : offer.mid_to_track_id())
        tracks.insert(QString::fromStdString(mid), QString::fromStdString(trackId));
    if (!tracks.isEmpty())
        return tracks;

    // Pion writes "a=msid:<stream> <track>" and "a=ssrc:<n> msid:<stream> <track>";
    // either gives the track.
    QString mid;
    const QStringList lines = QString::fromStdString(offer.sdp()).split(u'\n');
    for (QString line : lines) {
        // SDP lines end in CRLF, so splitting at the line feed leaves a carriage return that would
        // otherwise stick to the ids.
        line = line.trimmed();
        // A new media section forgets the previous mid, so its lines are not credited to the
        // section before. Lines ahead of its own a=mid are skipped, and the first usable track per
        // mid wins.
        if (line.startsWith(QStringLiteral("m="))) {
            mid.clear();
        } else if (line.startsWith(QStringLiteral("a=mid:"))) {
            mid = line.mid(6);
        } else if (!mid.isEmpty() && !tracks.contains(mid)) {
            // Becomes the index just past "msid:". In "a=ssrc:42 msid:S T" the marker " msid:" is
            // found at 9, and 9 + 6 = 15 points at "S", so the ids are "S" and "T".
            qsizetype at = -1;
            if (line.startsWith(QStringLiteral("a=msid:")))
                at = 7;
            else if (line.startsWith(QStringLiteral("a=ssrc:")) && line.contains(QStringLiteral(" msid:")))
                at = line.indexOf(QStringLiteral(" msid:")) + 6;
            if (at < 0)
                continue;
            const QStringList ids = line.mid(at).split(u' ', Qt::SkipEmptyParts);
            // A line with a stream but no track is passed over, and a later line of the section
            // may still supply it.
            if (ids.size() >= 2)
                tracks.insert(mid, ids.at(1));
        }
    }
    return tracks;
}

QString candidateInitJson(const IceCandidate &candidate)
{
    const QJsonObject init{
        {QStringLiteral("candidate"), candidate.candidate},
        {QStringLiteral("sdpMid"), candidate.sdpMid},
        {QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex},
        {QStringLiteral("usernameFragment"), QJsonValue::Null},
    };
    return QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
}

// Invalid JSON gives a null document, which fails the object check like any other non-object.
std::optional<IceCandidate> parseCandidateInit(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject init = document.object();
    QString text = init.value(QStringLiteral("candidate")).toString();
    if (text.startsWith(QStringLiteral("a=")))
        text.remove(0, 2);
    // A missing or empty candidate text also ends here, which is how an end-of-candidates marker
    // is recognised.
    if (!text.startsWith(QStringLiteral("candidate:")))
        return std::nullopt;
    IceCandidate candidate;
    candidate.candidate = text;
    candidate.sdpMid = init.value(QStringLiteral("sdpMid")).toString();
    // A missing or non-numeric index counts as the first media section.
    candidate.sdpMLineIndex = init.value(QStringLiteral("sdpMLineIndex")).toInt(0);
    return candidate;
}

IceConfig iceConfig(const livekit::JoinResponse &join)
{
    IceConfig config;
    for (const livekit::ICEServer &server : join.ice_servers()) {
        // Encoded because the credentials are placed inside a URL: a user "17:bob" becomes
        // "17%3Abob", so its colon is not taken for the one before the password.
        const QByteArray user = QUrl::toPercentEncoding(QString::fromStdString(server.username()));
        const QByteArray pass = QUrl::toPercentEncoding(QString::fromStdString(server.credential()));
        for (const std::string &raw : server.urls()) {
            const QString url = QString::fromStdString(raw);
            // An entry without a scheme is skipped and the remaining ones are still used.
            const qsizetype colon = url.indexOf(u':');
            if (colon < 0)
                continue;
            const QString scheme = url.left(colon).toLower();
            const QString rest = url.mid(colon + 1);
            if (scheme == u"stun" || scheme == u"stuns") {
                // webrtcbin takes a single STUN server.
                if (config.stunServer.isEmpty())
                    config.stunServer = QStringLiteral("stun://") + rest;
            } else if (scheme == u"turn" || scheme == u"turns") {
                config.turnServers.append(scheme + QStringLiteral("://") + QString::fromLatin1(user) + u':'
                                          + QString::fromLatin1(pass) + u'@' + rest);
            }
        }
    }
    // An unset or disabled setting leaves direct connections allowed.
    config.relayOnly = join.client_configuration().force_relay() == livekit::ENABLED;
    return config;
}

std::optional<std::chrono::milliseconds> reconnectDelay(int attempt)
{
    // Quick at first for a blip, then every 7 s for about half a minute.
    static constexpr std::array<int, 10> delays{0, 300, 1200, 2700, 4800, 7000, 7000, 7000, 7000, 7000};
    // Attempt 2 waits 1200 ms, attempt 9 is the last with 7000 ms, and attempt 10 gives none. The
    // waits add up to 44 s, not counting the time the attempts take.
    if (attempt < 0 || attempt >= int(delays.size()))
        return std::nullopt;
    return std::chrono::milliseconds(delays[size_t(attempt)]);
}

// join() also uses this when the server's first message is a leave.
QString leaveReasonText(livekit::DisconnectReason reason)
{
    switch (reason) {
    case livekit::DUPLICATE_IDENTITY:
        return QStringLiteral("Ти приєднався до цієї голосової кімнати з іншого місця.");
    case livekit::PARTICIPANT_REMOVED:
        return QStringLiteral("Тебе вилучили з голосової кімнати.");
    case livekit::ROOM_DELETED:
    case livekit::ROOM_CLOSED:
        return QStringLiteral("Голосову кімнату закрито.");
    case livekit::SERVER_SHUTDOWN:
        return QStringLiteral("Сервер голосового зв’язку вимкнено.");
    case livekit::JOIN_FAILURE:
        return QStringLiteral("Не вдалося приєднатися до голосової кімнати.");
    // Also covers reasons this build does not know, since protobuf passes unknown enum numbers
    // through.
    default:
        return QStringLiteral("Сервер голосового зв’язку завершив з’єднання.");
    }
}

} // namespace media::lk
