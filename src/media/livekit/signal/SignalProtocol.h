#pragma once

// The plain parts of LiveKit's signalling: the join address, frame coding,
// ICE candidate JSON, ICE server translation and the reconnect schedule.
// No sockets here, so all of it is tested on its own.
//
// We announce protocol 15: subscriber-primary connections, speaker deltas,
// participant replacement by identity and LeaveRequest.action, but not room
// moves (16), which we do not handle.

#include "livekit_signal.pb.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace media::lk {

inline constexpr int protocolVersion = 15;

struct JoinOptions {
    bool autoSubscribe = true;
    bool adaptiveStream = false;
    QString clientVersion;
};

// ws(s)://host[/prefix]/rtc?… from the address the group server hands out
// (http(s) and ws(s) are both accepted). Throws FormatError for anything else.
QUrl signalUrl(const QString &serverUrl, const JoinOptions &options);
// Throws FormatError for an unencrypted address of another machine: the
// token travels with every request. Plain ws/http is for this machine's
// loopback only (a development server).
void requireEncryptedUnlessLoopback(const QUrl &url);
// The server's own explanation of a refused join: GET /rtc/validate with
// the same query.
QUrl validateUrl(const QUrl &signalUrl);

QByteArray encode(const livekit::SignalRequest &request);
// None for a frame that is not a SignalResponse.
std::optional<livekit::SignalResponse> decode(const QByteArray &frame);

// mid → track SID of each remote track in a subscriber offer: the server's
// own table when it sends one, otherwise the msid lines of the SDP.
QHash<QString, QString> trackIdsByMid(const livekit::SessionDescription &offer);

struct IceCandidate {
    QString candidate; // "candidate:…", without "a="
    QString sdpMid;
    int sdpMLineIndex = 0;
    bool operator==(const IceCandidate &) const = default;
};

// The W3C RTCIceCandidateInit JSON that LiveKit carries in TrickleRequest.
QString candidateInitJson(const IceCandidate &candidate);
// None for an end-of-candidates marker or a text that is not a candidate.
std::optional<IceCandidate> parseCandidateInit(const QString &json);

// ICE servers as webrtcbin takes them.
struct IceConfig {
    QString stunServer;      // "stun://host:port", or empty
    QStringList turnServers; // "turn(s)://user:pass@host:port?transport=…"
    bool relayOnly = false;
    bool operator==(const IceConfig &) const = default;
};
IceConfig iceConfig(const livekit::JoinResponse &join);

// Delay before reconnect attempt `attempt` (0-based); none once we give up.
std::optional<std::chrono::milliseconds> reconnectDelay(int attempt);

// The Ukrainian sentence for a server telling us to leave for good.
QString leaveReasonText(livekit::DisconnectReason reason);

} // namespace media::lk
