#pragma once

#include "media/MediaRoom.h"

#include <QString>

namespace media::lk {

class LiveKitRoom;
class LkLocalParticipant;
class PeerConnection;
class RoomAudio;
class RoomPipeline;
class SignalSession;

// What the room's parts (the incoming side, each publication) reach in the
// room that coordinates them. Everything here belongs to the room; the
// session's pieces are null between sessions.
class RoomContext {
public:
    virtual LiveKitRoom *room() = 0;
    virtual const RoomOptions &options() const = 0;
    virtual bool isConnected() const = 0;
    // Raised whenever a session ends: work begun under another number is
    // stale and stops.
    virtual quint64 session() const = 0;
    virtual SignalSession *signalling() const = 0;
    virtual PeerConnection *publisher() const = 0;
    virtual RoomPipeline *pipeline() const = 0;
    virtual RoomAudio *audio() const = 0;
    virtual LkLocalParticipant *local() const = 0;

    virtual void emitEvent(RoomEvent::Kind kind, Participant *participant = nullptr,
                           TrackPublication *publication = nullptr, MediaTrack *track = nullptr,
                           const QString &notice = {}) = 0;
    virtual void emitChanged() = 0;

protected:
    ~RoomContext() = default;
};

} // namespace media::lk
