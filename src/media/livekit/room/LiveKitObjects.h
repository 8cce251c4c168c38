/*
 * Gives the abstract media interfaces their LiveKit form: a participant lists publications, a
 * publication points to a track, and tracks and the local participant point back to the room. The
 * overrides are what users of the interfaces call, while the added setters feed in new state. None
 * of these links owns its target; they are raw or guarded pointers, and lifetime is left to the
 * QObject parents and whoever deletes the objects.
 */
#pragma once

// The participants, publications and tracks a LiveKitRoom hands out. They
// hold state only; every operation goes back to the room.

#include "media/MediaRoom.h"

#include <QPointer>

namespace media::lk {

class LiveKitRoom;

class LkPublication : public TrackPublication {
    Q_OBJECT
public:
    LkPublication(QString sid, TrackSource source, TrackKind kind, bool muted, QObject *parent);
    TrackSource source() const override { return m_source; }
    TrackKind kind() const override { return m_kind; }
    bool isMuted() const override { return m_muted; }
    MediaTrack *track() const override { return m_track; }

    QString sid() const { return m_sid; }
    // Emits no changed(), unlike the two setters below. Lookups by sid compare the current value,
    // so they find the publication under its new sid at once.
    void setSid(const QString &sid) { m_sid = sid; }
    void setMuted(bool muted);
    void setTrack(MediaTrack *track);

private:
    QString m_sid;
    TrackSource m_source;
    TrackKind m_kind;
    bool m_muted;
    // Guarded, so track() returns null rather than a dangling pointer once the track is deleted,
    // though no changed() announces that.
    QPointer<MediaTrack> m_track;
};

class LkRemoteAudioTrack : public MediaTrack {
    Q_OBJECT
public:
    LkRemoteAudioTrack(LiveKitRoom *room, QString trackSid, QObject *parent);
    TrackKind kind() const override { return TrackKind::Audio; }
    bool isRemote() const override { return true; }
    QCoro::Task<> setVolume(double volume) override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    // Nothing is captured on this side for someone else's track, which is also why restart()
    // throws.
    std::optional<AudioCaptureOptions> captureOptions() const override { return std::nullopt; }
    QCoro::Task<> restart(AudioCaptureOptions options) override;

    QString trackSid() const { return m_trackSid; }
    double volume() const { return m_volume; }

private:
    QPointer<LiveKitRoom> m_room;
    // Fixed at construction and passed to the room with each volume or enabled change to tell it
    // which track is meant; a later setSid() on the publication does not reach it.
    QString m_trackSid;
    // Stays within 0 to 2, where 1 leaves the loudness as it is.
    double m_volume = 1.0;
    bool m_enabled = true;
};

class LkLocalAudioTrack : public MediaTrack {
    Q_OBJECT
public:
    LkLocalAudioTrack(LiveKitRoom *room, QObject *parent);
    TrackKind kind() const override { return TrackKind::Audio; }
    bool isRemote() const override { return false; }
    QCoro::Task<> setVolume(double volume) override;
    bool isEnabled() const override { return true; }
    // Ignored, in line with isEnabled() being constantly true. The microphone is turned on and off
    // through LkLocalParticipant::setMicrophoneEnabled().
    void setEnabled(bool) override {}
    std::optional<AudioCaptureOptions> captureOptions() const override;
    QCoro::Task<> restart(AudioCaptureOptions options) override;

private:
    QPointer<LiveKitRoom> m_room;
};

class LkRemoteParticipant : public Participant {
    Q_OBJECT
public:
    LkRemoteParticipant(QString identity, QObject *parent);
    QString identity() const override { return m_identity; }
    QString name() const override { return m_name; }
    // With both flags set, clearing one leaves the participant speaking; it takes both being false
    // to end it.
    bool isSpeaking() const override { return m_serverSpeaking || m_heardSpeaking; }
    bool isLocal() const override { return false; }
    QList<TrackPublication *> publications() const override;

    void setName(const QString &name);
    // Speaking as the server announced it, and as we hear it ourselves:
    // either is enough. Each returns whether isSpeaking() changed.
    bool setServerSpeaking(bool speaking);
    bool setHeardSpeaking(bool speaking);
    LkPublication *publicationBySid(const QString &sid) const;
    void addPublication(LkPublication *publication);
    void removePublication(LkPublication *publication);

private:
    bool setSpeakingFlag(bool &flag, bool speaking);

    QString m_identity;
    QString m_name;
    bool m_serverSpeaking = false;
    bool m_heardSpeaking = false;
    // Raw pointers that don't turn null, so a publication has to go through removePublication()
    // before it is deleted, or publicationBySid() would read freed memory.
    QList<LkPublication *> m_publications;
};

class LkLocalParticipant : public LocalParticipant {
    Q_OBJECT
public:
    LkLocalParticipant(LiveKitRoom *room, QString identity, QObject *parent);
    QString identity() const override { return m_identity; }
    QString name() const override { return m_name; }
    bool isSpeaking() const override { return m_speaking; }
    QList<TrackPublication *> publications() const override;
    QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options) override;
    QCoro::Task<> prepareMicrophone(std::optional<AudioCaptureOptions> options) override;
    QCoro::Task<> setCameraEnabled(bool enabled) override;
    QCoro::Task<> setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options) override;

    void setName(const QString &name);
    void setSpeaking(bool speaking);
    void addPublication(LkPublication *publication);
    void removePublication(LkPublication *publication);

private:
    // Tested before each operation is handed on; when it is null the operation throws StateError.
    QPointer<LiveKitRoom> m_room;
    QString m_identity;
    QString m_name;
    // A single flag, unlike the remote participant's two, so setSpeaking() can compare it
    // directly.
    bool m_speaking = false;
    // Not owned, and with the same rule as the remote list: remove a publication before deleting
    // it.
    QList<LkPublication *> m_publications;
};

} // namespace media::lk
