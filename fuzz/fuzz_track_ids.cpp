// Track SIDs from a subscriber offer's SDP (when the server sends no table):
// each is a whole token of an msid line, under a mid the SDP named.
#include "FuzzCheck.h"

#include "signal/SignalProtocol.h"

using namespace media::lk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    livekit::SessionDescription offer;
    offer.set_type("offer");
    offer.set_sdp(std::string(reinterpret_cast<const char *>(data), size));
    const QHash<QString, QString> tracks = trackIdsByMid(offer);
    const QString sdp = QString::fromStdString(offer.sdp());
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        FUZZ_CHECK(!it.key().isEmpty() && sdp.contains(QStringLiteral("a=mid:") + it.key()), "a mid the SDP names");
        FUZZ_CHECK(!it.value().isEmpty() && !it.value().contains(u' '), "a track SID is one token");
        FUZZ_CHECK(sdp.contains(it.value()), "a track SID from the SDP");
    }
    return 0;
}
