#pragma once

#include "audio/HeardSpeakers.h"
#include "audio/RoomAudio.h"
#include "room/RoomContext.h"
#include "room/Roster.h"
#include "video/VideoSubscriptions.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

typedef struct _GstPad GstPad;

namespace media::lk {

class LkPublication;
class LkRemoteParticipant;

// The incoming side of a room: the other participants and their
// publications as the roster says, the subscriber connection's streams
// turned into tracks (sound into the mix, video decoded for whoever
// watches), and who is heard speaking.
class IncomingTracks : public QObject {
    Q_OBJECT
public:
    explicit IncomingTracks(RoomContext &room, QObject *parent = nullptr);
    ~IncomingTracks() override;

    QList<Participant *> participants() const;
    const Roster &roster() const { return m_roster; }

    // The session's first word on who is here.
    void join(const livekit::JoinResponse &joined);
    void apply(const livekit::ParticipantUpdate &update);
    void apply(const livekit::SpeakersChanged &speakers);
    // The server's offer names the tracks behind its streams.
    void offered(const livekit::SessionDescription &offer);

    // The subscriber connection's streams.
    void addStream(GstPad *pad, const QString &mid, bool audio);
    void removeStream(GstPad *pad);
    // A received stream's loudness (RoomAudio::heard).
    void heard(quint64 audioId, double rmsDb);

    void setVolume(const QString &trackSid, double volume, bool enabled);

    // The session ended: everyone leaves, every stream goes.
    void clear();

    // How subscription requests reach the server.
    VideoSubscriptions &video() { return m_video; }

private:
    struct Stream {
        RoomAudio::RemoteAudio *audio = nullptr; // null for what we do not play
        QString trackSid;
        bool video = false; // decoded by m_video
    };

    void applyRoster(const QList<RosterEvent> &events);
    bool applyTrackEvent(const RosterEvent &event, LkRemoteParticipant *participant,
                         const ParticipantState *state);
    LkRemoteParticipant *remote(const QString &identity) const;
    void onHeardChanged(const QString &identity, bool speaking);
    void attachTrack(LkRemoteParticipant *participant, LkPublication *publication);
    void attachOfferedVideo();
    void detachTrack(LkPublication *publication);

    RoomContext &m_room;
    Roster m_roster;
    QList<LkRemoteParticipant *> m_remotes;
    QHash<QString, QString> m_midTracks; // mid → track SID, from the latest offer
    QHash<GstPad *, Stream> m_streams;    // webrtcbin pads we consume
    HeardSpeakers m_heard;
    VideoSubscriptions m_video;
};

} // namespace media::lk
