// The candidate JSON the server trickles: whatever parseCandidateInit
// accepts is a candidate line, and our own JSON of it reads back the same.
#include "FuzzCheck.h"

#include "signal/SignalProtocol.h"

using namespace media::lk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<IceCandidate> candidate = parseCandidateInit(QString::fromUtf8(fuzzBytes(data, size)));
    if (!candidate)
        return 0;
    FUZZ_CHECK(candidate->candidate.startsWith(QStringLiteral("candidate:")), "an accepted candidate is a candidate line");
    FUZZ_CHECK(parseCandidateInit(candidateInitJson(*candidate)) == candidate, "candidate JSON round trip");
    return 0;
}
