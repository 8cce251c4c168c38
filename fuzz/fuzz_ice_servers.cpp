// The ICE servers of a JoinResponse as webrtcbin takes them: at most one
// STUN server, TURN addresses whose credentials cannot spill into the host.
#include "FuzzCheck.h"

#include "signal/SignalProtocol.h"

using namespace media::lk;

FUZZ_QUIET_PROTOBUF()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    livekit::JoinResponse join;
    if (!join.ParseFromArray(data, int(size)))
        return 0;
    const IceConfig config = iceConfig(join);
    FUZZ_CHECK(config.stunServer.isEmpty() || config.stunServer.startsWith(QStringLiteral("stun://")), "STUN scheme");
    for (const QString &turn : config.turnServers) {
        FUZZ_CHECK(turn.startsWith(QStringLiteral("turn://")) || turn.startsWith(QStringLiteral("turns://")),
                   "TURN scheme");
        // Everything before the first '@' is the percent-encoded user and
        // password: no ':' inside either, no '@' or '/'.
        const qsizetype at = turn.indexOf(u'@');
        FUZZ_CHECK(at > 0, "TURN credentials present");
        const QString credentials = turn.mid(turn.indexOf(QStringLiteral("://")) + 3, at - turn.indexOf(QStringLiteral("://")) - 3);
        FUZZ_CHECK(credentials.count(u':') == 1 && !credentials.contains(u'/'), "TURN credentials are encoded");
    }
    return 0;
}
