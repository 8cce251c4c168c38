#pragma once

#include "room/LiveKitObjects.h"
#include "room/RoomContext.h"

#include "livekit_signal.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

typedef struct _GstPad GstPad;

namespace media::lk {

// Something we send: the microphone, the camera, a screen share or a fed
// audio source. The steps every one of them takes are written here once:
// publishing (a sender on the publisher connection, a branch that feeds
// it, AddTrack, the server's confirmation, the publisher's offer), muting,
// the server's mutes, publishing again after a reconnect, and dropping.
// Each source supplies its branch and what its AddTrack says.
//
// Stopping always goes webrtcbin's side first: until its encryption is up,
// webrtcbin may hold the branch's thread, which could not stop otherwise.
class LocalPublication : public QObject {
    Q_OBJECT
public:
    ~LocalPublication() override;

    LkPublication *publication() const { return m_publication; }
    MediaTrack *track() const { return m_track; }
    bool isMuted() const;
    // A switch is under way (publishing, or starting the source).
    bool isBusy() const { return m_busy; }
    // The track's client id while a sender is set up (matches our AddTrack).
    QString cid() const { return m_cid; }

    // Publishes afresh, or again under the same publication after a
    // reconnect. Throws with a sentence for the user; a failed fresh
    // publication leaves nothing behind.
    QCoro::Task<> publish(bool muted);
    // The sender and the branch go; the publication too, unless kept (for a
    // reconnect), with `notice` in its LocalTrackUnpublished event.
    void drop(bool keepPublication, const QString &notice = {});

    // Tells the server and marks the publication; no event.
    void sendMute(bool muted);
    // The server muted or unmuted `trackSid`; false when it is not ours.
    bool applyServerMute(const QString &trackSid, bool muted);
    // The server took `trackSid` away; false when it is not ours.
    bool applyServerUnpublish(const QString &trackSid);

    // Across a reconnect: whether to publish again, and doing it. A failure
    // ends the publication and tells the user what `republishFailedText`
    // says.
    virtual bool wantsRepublish() const { return m_publication; }
    QCoro::Task<> republish(bool muted) { return publish(muted); }
    virtual QString republishFailedText() const { return {}; }

    // The refusal the server may answer our AddTrack with.
    virtual QString refusedText() const = 0;

protected:
    LocalPublication(RoomContext &room, TrackSource source, TrackKind kind);

    // Checks that fail at once, before anything is made or changed.
    virtual void prepare() {}
    // Sets up the sender (setSender) and the branch feeding it, started
    // unless `muted`. Throws; whatever it made goes with drop().
    virtual QCoro::Task<> open(bool muted) = 0;
    // The source-specific part of the AddTrack request.
    virtual void describe(livekit::AddTrackRequest &add, bool muted) const = 0;
    virtual QString unconfirmedText() const = 0;
    // After the server confirmed: throws when the branch ended meanwhile
    // (or, when not `fresh`, the publication).
    virtual void checkOpen(bool fresh) const;
    // The track object of a new publication (owned by it), or none.
    virtual MediaTrack *makeTrack(LkPublication *publication) = 0;
    // Published (or again), before the offer goes out.
    virtual void opened() {}
    // A publish that failed while its session lasted.
    virtual void publishFailed(bool fresh) { drop(!fresh); }
    // Takes the branch down (its sender is gone already).
    virtual void closeBranch() = 0;
    // Dropped for good: what the source remembers for a reconnect goes.
    virtual void forget() {}

    // Server mutes: whether the source heeds them, stopping its sound or
    // pictures, and what follows a changed mute.
    virtual bool heedsServerMute() const { return false; }
    virtual void silence() {}
    virtual void muteChanged() {}
    // Whether the server may take the track away (then it is dropped).
    virtual bool endsWithServer() const { return true; }

    // A video track's size and its one layer in an AddTrack: webrtcbin 1.22
    // cannot send simulcast.
    static void describeVideo(livekit::AddTrackRequest &add, const VideoFormat &format);

    // A sender for the branch, on the publisher connection; `ssrc` names
    // the branch's RTP stream.
    static quint32 newSsrc();
    GstPad *addSender(bool video, const QString &streamId, quint32 ssrc);
    void removeSender();

    RoomContext &m_room;

private:
    void adopt(const QString &sid, bool muted, bool fresh);

    TrackSource m_source;
    TrackKind m_kind;
    GstPad *m_sender = nullptr; // webrtcbin's
    QString m_cid;
    bool m_busy = false;
    QPointer<LkPublication> m_publication;
    QPointer<MediaTrack> m_track;
};

} // namespace media::lk
