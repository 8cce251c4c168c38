// Server frames of a LiveKit signalling session, decoded and fed to the
// roster the way the room does. After every update the roster's events and
// its state must agree: each track an event published (and none unpublished
// since) is listed under its participant and found by publisherOf, and each
// event names someone the room can look up when it handles the event.
#include "FuzzCheck.h"
#include "SignalFrames.h"

#include "room/Roster.h"
#include "signal/SignalProtocol.h"

#include <QSet>

using namespace media::lk;

FUZZ_QUIET_PROTOBUF()

namespace {

using TrackKey = QPair<QString, QString>; // identity, track SID

struct Mirror {
    QSet<QString> people;
    QSet<TrackKey> tracks;

    void replay(const Roster &roster, const QList<RosterEvent> &events)
    {
        for (const RosterEvent &e : events) {
            const ParticipantState *state = roster.remote(e.identity);
            switch (e.kind) {
            case RosterEvent::Kind::Joined:
                FUZZ_CHECK(!people.contains(e.identity), "no second join without a leave");
                people.insert(e.identity);
                break;
            case RosterEvent::Kind::Left:
                FUZZ_CHECK(people.remove(e.identity), "only someone present leaves");
                break;
            case RosterEvent::Kind::TrackPublished:
                // The room reads the track's kind and source from the roster
                // when it handles this event.
                FUZZ_CHECK(state && state->track(e.trackSid), "a published track is in the roster");
                tracks.insert({e.identity, e.trackSid});
                break;
            case RosterEvent::Kind::TrackUnpublished:
                tracks.remove({e.identity, e.trackSid});
                break;
            case RosterEvent::Kind::TrackMuted:
            case RosterEvent::Kind::TrackUnmuted:
                FUZZ_CHECK(state && state->track(e.trackSid), "a muted track is in the roster");
                break;
            case RosterEvent::Kind::NameChanged:
                FUZZ_CHECK(state, "a renamed participant is in the roster");
                break;
            case RosterEvent::Kind::SpeakingChanged:
                break;
            }
        }
    }

    void compare(const Roster &roster) const
    {
        QSet<QString> listedPeople;
        QSet<TrackKey> listedTracks;
        for (const ParticipantState &p : roster.remotes()) {
            FUZZ_CHECK(roster.remote(p.identity) == &p, "identities are unique");
            listedPeople.insert(p.identity);
            for (const RemoteTrackState &t : p.tracks) {
                FUZZ_CHECK(roster.publisherOf(t.sid) != nullptr, "a listed track has a publisher");
                listedTracks.insert({p.identity, t.sid});
            }
        }
        FUZZ_CHECK(listedPeople == people, "the roster lists exactly who joined and did not leave");
        FUZZ_CHECK(listedTracks == tracks, "the roster lists exactly the tracks published and not unpublished");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Roster roster;
    Mirror mirror;
    for (const QByteArray &frame : splitFrames(fuzzBytes(data, size))) {
        const std::optional<livekit::SignalResponse> response = decode(frame);
        if (!response)
            continue;
        QList<RosterEvent> events;
        switch (response->message_case()) {
        case livekit::SignalResponse::kJoin:
            events = roster.reset(response->join());
            break;
        case livekit::SignalResponse::kUpdate:
            events = roster.apply(response->update());
            break;
        case livekit::SignalResponse::kSpeakersChanged:
            events = roster.apply(response->speakers_changed());
            break;
        case livekit::SignalResponse::kLeave:
            events = roster.clear();
            break;
        default:
            continue;
        }
        mirror.replay(roster, events);
        mirror.compare(roster);
    }
    return 0;
}
