/*
 * Keeps the remote participants and their tracks as LiveKit's messages describe them, and turns
 * each message into a list of events for what changed. applyOne() compares one entry with the
 * stored state, updates it and appends the events. Events carry identities and track SIDs, not
 * pointers, and their handlers look the state up here, so reset() and the participant update
 * finish with dropVanishedTracks(). Identity is the key of a participant; the SID tells its
 * sessions apart, and the version orders updates within one session.
 */
#include "room/Roster.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <string>

namespace media::lk {

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

QList<RemoteTrackState> tracksOf(const livekit::ParticipantInfo &info)
{
    QList<RemoteTrackState> tracks;
    for (const livekit::TrackInfo &t : info.tracks())
        tracks.append({qs(t.sid()), t.type(), t.source(), t.muted()});
    return tracks;
}

} // namespace

// The pointer leads into `tracks` and is good only until that list changes.
const RemoteTrackState *ParticipantState::track(const QString &trackSid) const
{
    for (const RemoteTrackState &t : tracks) {
        if (t.sid == trackSid)
            return &t;
    }
    return nullptr;
}

QList<RosterEvent> Roster::reset(const livekit::JoinResponse &join)
{
    // The old roster's removals come first, so someone present before and after is reported as
    // Left and then Joined.
    QList<RosterEvent> events = clear();
    const livekit::ParticipantInfo &self = join.participant();
    // Must be set before the others are applied, since applyOne() recognises our own entry by
    // m_local.identity. Our tracks are left out, so the list is empty.
    m_local = ParticipantState{qs(self.sid()), qs(self.identity()), qs(self.name()), self.version(), {}, false};
    for (const livekit::ParticipantInfo &info : join.other_participants())
        applyOne(info, events);
    dropVanishedTracks(events);
    return events;
}

QList<RosterEvent> Roster::apply(const livekit::ParticipantUpdate &update)
{
    // Someone listed twice as present counts once, by the last entry (by
    // the newer one of the same session): the events of an earlier entry
    // would name tracks the roster no longer has. Goodbyes all stay, since
    // one may be the late goodbye of an old session.
    const auto &infos = update.participants();
    std::map<std::string, int> present; // identity -> the entry that counts
    for (int i = 0; i < infos.size(); ++i) {
        const livekit::ParticipantInfo &info = infos.Get(i);
        if (info.state() == livekit::ParticipantInfo::DISCONNECTED)
            continue;
        const auto [it, added] = present.try_emplace(info.identity(), i);
        const livekit::ParticipantInfo &kept = infos.Get(it->second);
        // With one SID, versions 5 then 3 keep the first entry, and 3 then 5 take the second.
        // Equal versions or different SIDs take the later entry.
        if (!added && !(kept.sid() == info.sid() && info.version() < kept.version()))
            it->second = i;
    }
    QList<RosterEvent> events;
    for (int i = 0; i < infos.size(); ++i) {
        const livekit::ParticipantInfo &info = infos.Get(i);
        // The state must be tested first: an identity listed only with goodbyes has no entry in
        // `present`, and at() would throw.
        if (info.state() == livekit::ParticipantInfo::DISCONNECTED || present.at(info.identity()) == i)
            applyOne(info, events);
    }
    dropVanishedTracks(events);
    return events;
}

void Roster::dropVanishedTracks(QList<RosterEvent> &events) const
{
    // One message can name a participant more than once. Whoever handles a
    // TrackPublished (or a mute) looks the track up here, so a track that a
    // later entry took down again is not announced, nor its removal.
    QSet<QPair<QString, QString>> dropped;
    // Suppose one message brings a newcomer with track T and then their goodbye. The announcement
    // of T finds no such track and is dropped, its removal is dropped with it, and Joined and Left
    // remain.
    QList<RosterEvent> kept;
    kept.reserve(events.size());
    for (const RosterEvent &e : events) {
        const QPair<QString, QString> key{e.identity, e.trackSid};
        const ParticipantState *p = remote(e.identity);
        switch (e.kind) {
        case RosterEvent::Kind::TrackPublished:
        case RosterEvent::Kind::TrackMuted:
        case RosterEvent::Kind::TrackUnmuted:
            if (!p || !p->track(e.trackSid)) {
                // A dropped mute is not remembered: its track was announced by an earlier message,
                // so the removal must still go out.
                if (e.kind == RosterEvent::Kind::TrackPublished)
                    dropped.insert(key);
                continue;
            }
            break;
        case RosterEvent::Kind::TrackUnpublished:
            // remove() tests and clears the key in one step, so one dropped announcement cancels
            // one removal.
            if (dropped.remove(key))
                continue;
            break;
        default:
            break;
        }
        kept.append(e);
    }
    events = std::move(kept);
}

void Roster::applyOne(const livekit::ParticipantInfo &info, QList<RosterEvent> &events)
{
    const QString identity = qs(info.identity());
    const QString sid = qs(info.sid());
    if (identity == m_local.identity) {
        // Our own tracks are the room's business; only the name and SID matter.
        if (info.state() != livekit::ParticipantInfo::DISCONNECTED && sid == m_local.sid)
            m_local.name = qs(info.name());
        return;
    }

    // Points into m_remotes. The append below could move the list, but it runs only when nothing
    // was found.
    ParticipantState *known = find(identity);
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        // A late goodbye of a session that this identity has already replaced
        // must not remove the new one.
        if (known && known->sid == sid) {
            // The tracks are read before removeIf() destroys them, and their removals are reported
            // ahead of Left.
            for (const RemoteTrackState &t : known->tracks)
                events.append({RosterEvent::Kind::TrackUnpublished, identity, t.sid});
            m_remotes.removeIf([&](const ParticipantState &p) { return p.identity == identity; });
            events.append({RosterEvent::Kind::Left, identity, {}});
        }
        return;
    }

    if (!known) {
        m_remotes.append(ParticipantState{sid, identity, qs(info.name()), info.version(), tracksOf(info), false});
        events.append({RosterEvent::Kind::Joined, identity, {}});
        // A track that is muted from the start gets no TrackMuted of its own; the handler finds
        // the flag in the stored state.
        for (const RemoteTrackState &t : m_remotes.last().tracks)
            events.append({RosterEvent::Kind::TrackPublished, identity, t.sid});
        return;
    }

    // Versions are compared only within a session: with version 7 stored, version 1 is ignored
    // under the same SID but accepted under a new one.
    const bool sameSession = known->sid == sid;
    if (sameSession && info.version() < known->version)
        return; // an update that was overtaken by a newer one
    if (!sameSession)
        known->speaking = false;
    known->sid = sid;
    known->version = info.version();

    const QString name = qs(info.name());
    if (name != known->name) {
        known->name = name;
        events.append({RosterEvent::Kind::NameChanged, identity, {}});
    }

    // Example: stored A and B, both unmuted; the update lists B muted and C. The events are
    // TrackUnpublished A, TrackMuted B, TrackPublished C.
    const QList<RemoteTrackState> now = tracksOf(info);
    for (const RemoteTrackState &old : known->tracks) {
        const bool kept = std::any_of(now.begin(), now.end(), [&](const RemoteTrackState &t) { return t.sid == old.sid; });
        if (!kept)
            events.append({RosterEvent::Kind::TrackUnpublished, identity, old.sid});
    }
    for (const RemoteTrackState &t : now) {
        const RemoteTrackState *old = known->track(t.sid);
        if (!old)
            events.append({RosterEvent::Kind::TrackPublished, identity, t.sid});
        else if (old->muted != t.muted)
            events.append({t.muted ? RosterEvent::Kind::TrackMuted : RosterEvent::Kind::TrackUnmuted, identity, t.sid});
    }
    // Replaced only after both loops, which still read the old list through `old`.
    known->tracks = now;
}

QList<RosterEvent> Roster::apply(const livekit::SpeakersChanged &speakers)
{
    QList<RosterEvent> events;
    for (const livekit::SpeakerInfo &speaker : speakers.speakers()) {
        const QString sid = qs(speaker.sid());
        // Speakers are named by SID, and we may be among them. A SID that matches nobody is
        // skipped.
        ParticipantState *p = sid == m_local.sid ? &m_local : nullptr;
        for (ParticipantState &r : m_remotes) {
            if (r.sid == sid)
                p = &r;
        }
        // Entries are changes since the last update (protocol > 2).
        if (p && p->speaking != speaker.active()) {
            p->speaking = speaker.active();
            events.append({RosterEvent::Kind::SpeakingChanged, p->identity, {}});
        }
    }
    return events;
}

QList<RosterEvent> Roster::clear()
{
    // The events are collected before the list is emptied. m_local keeps its identity and SID;
    // only its speaking flag is reset.
    QList<RosterEvent> events;
    for (const ParticipantState &p : m_remotes) {
        for (const RemoteTrackState &t : p.tracks)
            events.append({RosterEvent::Kind::TrackUnpublished, p.identity, t.sid});
        events.append({RosterEvent::Kind::Left, p.identity, {}});
    }
    m_remotes.clear();
    m_local.speaking = false;
    return events;
}

// The result points into m_remotes, so look it up again after any call that changes the roster.
const ParticipantState *Roster::remote(const QString &identity) const
{
    for (const ParticipantState &p : m_remotes) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

// The SID changes when an identity comes back in a new session, so an old SID finds nobody.
const ParticipantState *Roster::remoteBySid(const QString &sid) const
{
    for (const ParticipantState &p : m_remotes) {
        if (p.sid == sid)
            return &p;
    }
    return nullptr;
}

// Searches remote participants only; a track of our own gives null.
const ParticipantState *Roster::publisherOf(const QString &trackSid) const
{
    for (const ParticipantState &p : m_remotes) {
        if (p.track(trackSid))
            return &p;
    }
    return nullptr;
}

// The writable counterpart of remote(). Our own identity is not found, because applyOne() returns
// before it could be added.
ParticipantState *Roster::find(const QString &identity)
{
    for (ParticipantState &p : m_remotes) {
        if (p.identity == identity)
            return &p;
    }
    return nullptr;
}

} // namespace media::lk
