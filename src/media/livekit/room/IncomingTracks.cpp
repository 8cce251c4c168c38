/*
 * Turns the server's roster updates, its offers and the arriving media pads into participants,
 * publications and tracks, and reports each change as a room event. Roster changes pass through
 * applyRoster(), which creates and removes the objects. Offers fill m_midTracks, which ties a
 * pad's mid to a track SID, and addStream() keeps the pad under that SID in m_streams. A
 * publication, its offer and its stream may come in different orders, so each arrival tries
 * attachTrack(), which acts once what it needs is there.
 */
#include "room/IncomingTracks.h"

#include "room/LiveKitObjects.h"
#include "room/LiveKitRoom.h"
#include "rtc/RoomPipeline.h"
#include "signal/SignalProtocol.h"

#include <algorithm>

namespace media::lk {

namespace {

TrackSource sourceOf(livekit::TrackSource source)
{
    switch (source) {
    case livekit::MICROPHONE:
        return TrackSource::Microphone;
    case livekit::CAMERA:
        return TrackSource::Camera;
    case livekit::SCREEN_SHARE:
        return TrackSource::ScreenShare;
    case livekit::SCREEN_SHARE_AUDIO:
        return TrackSource::ScreenShareAudio;
    default:
        return TrackSource::Unknown;
    }
}

} // namespace

IncomingTracks::IncomingTracks(RoomContext &room, QObject *parent) : QObject(parent), m_room(room)
{
    connect(&m_heard, &HeardSpeakers::heardChanged, this, &IncomingTracks::onHeardChanged);
}

IncomingTracks::~IncomingTracks() = default;

QList<Participant *> IncomingTracks::participants() const
{
    return {m_remotes.begin(), m_remotes.end()};
}

// Gives null for an identity not in m_remotes, our own included unless the roster lists it as a
// remote; callers check for that.
LkRemoteParticipant *IncomingTracks::remote(const QString &identity) const
{
    for (LkRemoteParticipant *p : m_remotes) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

void IncomingTracks::join(const livekit::JoinResponse &joined)
{
    applyRoster(m_roster.reset(joined));
}

void IncomingTracks::apply(const livekit::ParticipantUpdate &update)
{
    LkLocalParticipant *local = m_room.local();
    // Our own name is taken from the update directly. Identity and sid must both match, so an
    // entry with our identity but another sid does not rename us.
    for (const livekit::ParticipantInfo &info : update.participants()) {
        if (local && QString::fromStdString(info.identity()) == local->identity()
            && info.sid() == m_roster.local().sid.toStdString())
            local->setName(QString::fromStdString(info.name()));
    }
    applyRoster(m_roster.apply(update));
}

void IncomingTracks::apply(const livekit::SpeakersChanged &speakers)
{
    applyRoster(m_roster.apply(speakers));
}

void IncomingTracks::offered(const livekit::SessionDescription &offer)
{
    // The map is replaced as a whole, and before the attaching: attachTrack() looks for a video
    // publication's SID among its values.
    m_midTracks = trackIdsByMid(offer);
    attachOfferedVideo();
}

void IncomingTracks::clear()
{
    // The roster goes first, so that its closing events are handled while the streams and the mid
    // map still exist.
    applyRoster(m_roster.clear());
    m_heard.clear();
    m_video.clear();
    for (const Stream &stream : std::as_const(m_streams)) {
        if (RoomAudio *audio = m_room.audio())
            audio->removeRemoteAudio(stream.audio);
    }
    m_streams.clear();
    m_midTracks.clear();
}

// The roster has taken in the whole update before this runs, so `state` shows the end result and
// not the moment of the event. Someone who joined and left within one update can have no state at
// the Joined event, hence the empty name there.
void IncomingTracks::applyRoster(const QList<RosterEvent> &events)
{
    bool speakers = false;
    for (const RosterEvent &e : events) {
        const ParticipantState *state = m_roster.remote(e.identity);
        LkRemoteParticipant *participant = remote(e.identity);
        switch (e.kind) {
        case RosterEvent::Kind::Joined:
            participant = new LkRemoteParticipant(e.identity, m_room.room());
            participant->setName(state ? state->name : QString());
            m_remotes.append(participant);
            m_room.emitEvent(RoomEvent::Kind::ParticipantConnected, participant);
            break;
        case RosterEvent::Kind::Left:
            if (participant) {
                // Out of the list before the event, so a handler that reads participants() no
                // longer finds them. The object itself lives until the event loop runs
                // deleteLater(), which keeps the event's pointer valid.
                m_remotes.removeOne(participant);
                m_room.emitEvent(RoomEvent::Kind::ParticipantDisconnected, participant);
                participant->deleteLater();
            }
            break;
        case RosterEvent::Kind::NameChanged:
            if (participant && state) {
                participant->setName(state->name);
                m_room.emitEvent(RoomEvent::Kind::ParticipantNameChanged, participant);
            }
            break;
        case RosterEvent::Kind::SpeakingChanged:
            // Only noted here: three speaking changes in one update set three flags but give a
            // single ActiveSpeakersChanged after the loop.
            speakers = true;
            if (m_room.local() && e.identity == m_room.local()->identity())
                m_room.local()->setSpeaking(m_roster.local().speaking);
            else if (participant && state)
                participant->setServerSpeaking(state->speaking);
            break;
        default:
            applyTrackEvent(e, participant, state);
            break;
        }
    }
    if (speakers)
        m_room.emitEvent(RoomEvent::Kind::ActiveSpeakersChanged);
    if (!events.isEmpty())
        m_room.emitChanged();
}

// Returns true when the event was applied, false when it had no object to act on or its
// publication already existed.
bool IncomingTracks::applyTrackEvent(const RosterEvent &e, LkRemoteParticipant *participant,
                                     const ParticipantState *state)
{
    if (!participant)
        return false;
    LkPublication *publication = participant->publicationBySid(e.trackSid);
    switch (e.kind) {
    case RosterEvent::Kind::TrackPublished: {
        // Not there when a later change in the same update took it away.
        const RemoteTrackState *track = state ? state->track(e.trackSid) : nullptr;
        if (!track || publication)
            return false;
        publication = new LkPublication(e.trackSid, sourceOf(track->source),
                                        track->type == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio,
                                        track->muted, participant);
        // Added and announced before attachTrack(), so TrackPublished comes ahead of
        // TrackSubscribed. The track follows at once if its offer or stream came earlier.
        participant->addPublication(publication);
        m_room.emitEvent(RoomEvent::Kind::TrackPublished, participant, publication);
        attachTrack(participant, publication);
        return true;
    }
    case RosterEvent::Kind::TrackUnpublished:
        if (!publication)
            return false;
        // The track goes while the publication is still listed, so TrackUnsubscribed precedes
        // TrackUnpublished.
        detachTrack(publication);
        participant->removePublication(publication);
        m_room.emitEvent(RoomEvent::Kind::TrackUnpublished, participant, publication);
        publication->deleteLater();
        return true;
    case RosterEvent::Kind::TrackMuted:
    case RosterEvent::Kind::TrackUnmuted: {
        if (!publication)
            return false;
        const bool muted = e.kind == RosterEvent::Kind::TrackMuted;
        publication->setMuted(muted);
        m_room.emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, participant,
                         publication, publication->track());
        return true;
    }
    default:
        return false;
    }
}

// Takes over a new pad: played, decoded or discarded, but recorded in m_streams in each case, so
// that removeStream() can undo it.
void IncomingTracks::addStream(GstPad *pad, const QString &mid, bool audio)
{
    RoomAudio *sound = m_room.audio();
    if (!sound)
        return;
    Stream stream;
    // Looked up once and kept with the stream; a later offer changes m_midTracks but not this SID.
    // A mid the latest offer did not name gives an empty SID.
    stream.trackSid = m_midTracks.value(mid);
    // A failure to build the playing branch is not passed on: the stream counts as one we do not
    // play and ends in discard() below.
    try {
        stream.audio = audio ? sound->addRemoteAudio(pad) : nullptr;
    } catch (const std::exception &) {
        stream.audio = nullptr;
    }
    if (!audio)
        stream.video = m_video.addStream(pad, stream.trackSid, m_room.pipeline()->element());
    // Whatever we do not play is still consumed (video in a codec we
    // cannot decode, say): an unlinked pad would stop webrtcbin's stream.
    if (!stream.audio && !stream.video)
        stream.audio = sound->discard(pad);
    // Inserted before attachTrack(), which searches m_streams for a playable stream with the
    // publication's SID.
    m_streams.insert(pad, stream);

    if (const ParticipantState *publisher = m_roster.publisherOf(stream.trackSid)) {
        if (LkRemoteParticipant *participant = remote(publisher->identity)) {
            if (LkPublication *publication = participant->publicationBySid(stream.trackSid))
                attachTrack(participant, publication);
        }
    }
}

// The loudness arrives under an audio id, and the speaker is found through stream, track SID and
// roster. Levels are kept by identity, so the sounds of one participant count together. A reading
// whose stream has already gone matches nothing and is dropped.
void IncomingTracks::heard(quint64 audioId, double rmsDb)
{
    for (const Stream &stream : std::as_const(m_streams)) {
        if (RoomAudio::idOf(stream.audio) != audioId)
            continue;
        if (const ParticipantState *publisher = m_roster.publisherOf(stream.trackSid))
            m_heard.level(publisher->identity, rmsDb);
        return;
    }
}

void IncomingTracks::onHeardChanged(const QString &identity, bool speaking)
{
    LkRemoteParticipant *participant = remote(identity);
    // Events go out only when setHeardSpeaking() returns true, so a report it does not act on
    // causes no notification.
    if (participant && participant->setHeardSpeaking(speaking)) {
        m_room.emitEvent(RoomEvent::Kind::ActiveSpeakersChanged);
        m_room.emitChanged();
    }
}

void IncomingTracks::removeStream(GstPad *pad)
{
    const auto it = m_streams.find(pad);
    if (it == m_streams.end())
        return;
    // Copied, because erasing the entry ends the iterator's life and the fields are still needed
    // below.
    const Stream stream = *it;
    m_streams.erase(it);
    // A video track stays with its publication; only this stream ends.
    if (stream.video) {
        m_video.removeStream(pad);
        return;
    }
    // The publication loses its track before the sound branch is removed, so no track is left
    // offering control of a branch that is gone. For a discarded stream there is no track, and
    // detachTrack() returns at once.
    for (LkRemoteParticipant *participant : std::as_const(m_remotes)) {
        if (LkPublication *publication = participant->publicationBySid(stream.trackSid))
            detachTrack(publication);
    }
    if (RoomAudio *audio = m_room.audio())
        audio->removeRemoteAudio(stream.audio);
}

// May be called again for the same publication: one that has a track is left as it is. Video needs
// only its SID in the latest offer, while audio needs a stream that is already playable.
void IncomingTracks::attachTrack(LkRemoteParticipant *participant, LkPublication *publication)
{
    if (publication->track())
        return;
    MediaTrack *track = nullptr;
    if (publication->kind() == TrackKind::Video) {
        // Subscribed once the server offers it to us. Its stream starts
        // only later, and only once a view asks for it.
        const auto offered = std::find(m_midTracks.cbegin(), m_midTracks.cend(), publication->sid());
        if (offered == m_midTracks.cend())
            return;
        track = m_video.makeTrack(publication->sid(), publication);
    } else {
        RoomAudio *audio = m_room.audio();
        // A discarded stream is expected to fail isPlayable(), so sound we cannot play is never
        // announced as subscribed.
        const bool playing = std::any_of(m_streams.cbegin(), m_streams.cend(), [&](const Stream &stream) {
            return stream.trackSid == publication->sid() && audio && audio->isPlayable(stream.audio);
        });
        if (!playing)
            return;
        track = new LkRemoteAudioTrack(m_room.room(), publication->sid(), publication);
    }
    // Set before the event, so handlers find the track on the publication too.
    publication->setTrack(track);
    m_room.emitEvent(RoomEvent::Kind::TrackSubscribed, participant, publication, track);
    m_room.emitChanged();
}

void IncomingTracks::attachOfferedVideo()
{
    for (LkRemoteParticipant *participant : std::as_const(m_remotes)) {
        for (TrackPublication *publication : participant->publications()) {
            if (publication->kind() == TrackKind::Video)
                attachTrack(participant, static_cast<LkPublication *>(publication));
        }
    }
}

void IncomingTracks::detachTrack(LkPublication *publication)
{
    MediaTrack *track = publication->track();
    if (!track)
        return;
    // Cleared before the event, which carries the old pointer instead; deleteLater() keeps that
    // pointer valid while handlers run.
    publication->setTrack(nullptr);
    m_room.emitEvent(RoomEvent::Kind::TrackUnsubscribed, qobject_cast<Participant *>(publication->parent()),
                     publication, track);
    track->deleteLater();
    m_room.emitChanged();
}

// Volume and mute are set separately, so a disabled track still takes a new volume. A SID without
// a playable stream is ignored, and nothing is stored for a stream that comes later.
void IncomingTracks::setVolume(const QString &trackSid, double volume, bool enabled)
{
    RoomAudio *audio = m_room.audio();
    for (const Stream &stream : std::as_const(m_streams)) {
        if (stream.trackSid == trackSid && audio && audio->isPlayable(stream.audio)) {
            audio->setVolume(stream.audio, volume);
            audio->setMuted(stream.audio, !enabled);
        }
    }
}

} // namespace media::lk
