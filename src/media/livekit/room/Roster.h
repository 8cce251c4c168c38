#pragma once

#include "livekit_signal.pb.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace media::lk {

struct RemoteTrackState {
    QString sid;
    livekit::TrackType type = livekit::AUDIO;
    livekit::TrackSource source = livekit::UNKNOWN;
    bool muted = false;
};

struct ParticipantState {
    QString sid;
    QString identity;
    QString name;
    quint32 version = 0;
    QList<RemoteTrackState> tracks;
    bool speaking = false;

    const RemoteTrackState *track(const QString &trackSid) const;
};

struct RosterEvent {
    enum class Kind { Joined, Left, NameChanged, TrackPublished, TrackUnpublished, TrackMuted, TrackUnmuted, SpeakingChanged };
    Kind kind = Kind::Joined;
    QString identity;
    QString trackSid; // for the track kinds
    bool operator==(const RosterEvent &) const = default;
};

// The room's participants as the server describes them, keyed by identity:
// since protocol 12 a participant that reconnects comes back under a new SID
// without a DISCONNECTED for the old one. Every change is returned as events
// in the order a screen should see them.
class Roster {
public:
    QList<RosterEvent> reset(const livekit::JoinResponse &join);
    QList<RosterEvent> apply(const livekit::ParticipantUpdate &update);
    QList<RosterEvent> apply(const livekit::SpeakersChanged &speakers);
    // Everyone leaves (a full reconnect rebuilds the room from scratch).
    QList<RosterEvent> clear();

    const ParticipantState &local() const { return m_local; }
    // In the order they became known.
    const QList<ParticipantState> &remotes() const { return m_remotes; }
    const ParticipantState *remote(const QString &identity) const;
    const ParticipantState *remoteBySid(const QString &sid) const;
    // The remote participant that publishes a track.
    const ParticipantState *publisherOf(const QString &trackSid) const;

private:
    void applyOne(const livekit::ParticipantInfo &info, QList<RosterEvent> &events);
    void dropVanishedTracks(QList<RosterEvent> &events) const;
    ParticipantState *find(const QString &identity);

    ParticipantState m_local;
    QList<ParticipantState> m_remotes;
};

} // namespace media::lk
