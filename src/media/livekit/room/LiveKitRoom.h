#pragma once

#include "audio/AudioFeed.h"
#include "room/LiveKitObjects.h"
#include "video/LocalVideoTrack.h"
#include "audio/HeardSpeakers.h"
#include "audio/RoomAudio.h"
#include "rtc/RoomPipeline.h"
#include "signal/Pending.h"
#include "room/Roster.h"
#include "signal/SignalProtocol.h"
#include "video/VideoSend.h"
#include "video/VideoSubscriptions.h"

#include "media/MediaRoom.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class ScreenCapture;
class ScreenSources;

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace media::lk {

class PeerConnection;
class SignalClient;

// A LiveKit room over GStreamer's webrtcbin: LiveKit's signalling, the
// subscriber and publisher connections, received audio mixed to the output
// device, received video decoded for the views that show it, the
// microphone, the camera, a screen share and a fed audio source.
//
// A lost signalling connection or a failed peer connection leads to a full
// reconnect (new signalling, new connections, the microphone published
// again): webrtcbin 1.22 cannot restart ICE, which LiveKit's lighter resume
// needs.
class LiveKitRoom : public MediaRoom {
    Q_OBJECT
public:
    struct Settings {
        QStringList requiredElements;     // checked at connect
        std::optional<QString> inputId;   // the program's choice, when the options have none
        std::optional<QString> outputId;
        std::optional<QString> cameraId;  // the program's camera, when the options name none
        QString clientVersion;
        bool autoSubscribe = true; // false: receive nothing (a publisher only)
        // What a screen share captures from; none: this desktop's, made at
        // the first share.
        std::shared_ptr<ScreenSources> screens;
        bool traceOnsets = false; // see RoomAudio::traceOnsets (for figures)
    };

    // An audio track fed by a GStreamer source of the caller's instead of a
    // microphone (the development server's radio player). The source is
    // made anew for every publication, also after a reconnect, and must give
    // S16LE 48 kHz stereo interleaved audio on its "src" pad.
    struct AudioFeed {
        std::function<GstElement *()> makeSource;
        QString name;
        int bitrate = 96000; // bit/s
    };

    LiveKitRoom(RoomOptions options, Settings settings, QObject *parent = nullptr);
    ~LiveKitRoom() override;

    QCoro::Task<> connectToServer(QString url, QString token) override;
    QCoro::Task<> disconnectFromServer() override;
    QCoro::Task<> dispose() override;
    ConnectionState connectionState() const override { return m_state; }
    LocalParticipant *localParticipant() const override { return m_local; }
    QList<Participant *> remoteParticipants() const override;
    QCoro::Task<> setAudioInput(AudioDevice device) override;
    QCoro::Task<> setAudioOutput(AudioDevice device) override;

    // Why the room last went to Disconnected on its own (empty after a
    // leave of ours).
    QString disconnectReason() const { return m_disconnectReason; }
    QString serverVersion() const { return m_serverVersion; }
    // See RoomAudio::latencyBudget; empty outside a session.
    QList<QPair<QString, double>> latencyBudget() const;
    // See RoomAudio::traceOnsets; null unless the settings asked for it.
    const OnsetTrace *onsets() const;
    // The received sound's playout delay and what it was set from; none
    // outside a session.
    std::optional<PlayoutTuner::Reading> playout() const;

    // Publishes the feed (one at a time, kept until the room is left) under
    // the source "unknown", so it never counts as a speaker. Throws like the
    // microphone's publishing.
    QCoro::Task<> publishFeed(AudioFeed feed);
    void setFeedVolume(double volume); // linear, 0.0 to 1.0

    // ---- for the participant and track objects
    QCoro::Task<> setMicrophone(bool enabled, std::optional<AudioCaptureOptions> options);
    void applyRemoteAudio(const QString &trackSid, double volume, bool enabled);
    void setMicrophoneVolume(double volume);
    std::optional<AudioCaptureOptions> microphoneCapture() const;
    QCoro::Task<> restartMicrophone(AudioCaptureOptions options);
    QCoro::Task<> setCamera(bool enabled);
    // Camera frames are encoded and sent now: switched on, and somebody
    // watches.
    bool isCameraSending() const;
    // Camera frames captured and encoded so far in this branch (figures).
    std::pair<quint64, quint64> cameraFrames() const;
    QCoro::Task<> setScreenShare(bool enabled, std::optional<ScreenShareCaptureOptions> options);

private:
    struct Incoming {
        RoomAudio::RemoteAudio *audio = nullptr; // null for what we do not play
        QString trackSid;
        bool video = false; // decoded by m_video
    };
    struct Microphone {
        RoomAudio::Microphone *branch = nullptr;
        GstPad *sender = nullptr;
        AudioCaptureOptions options;
        QPointer<LkPublication> publication;
        QPointer<LkLocalAudioTrack> track;
        double volume = 1.0;
    };
    struct Camera {
        std::unique_ptr<VideoSender> branch;
        GstPad *sender = nullptr;
        QString cid;
        QPointer<LkPublication> publication;
        QPointer<LkLocalVideoTrack> track;
        bool watched = true; // the server's word on subscribers; at first we assume some
        std::optional<Pending<>> started; // the first frame after a (re)start
    };
    struct Screen {
        std::unique_ptr<ScreenCapture> capture; // outlives the branch it feeds
        std::unique_ptr<VideoSender> branch;
        GstPad *sender = nullptr;
        QPointer<LkPublication> publication;
        QPointer<LkLocalVideoTrack> track;
        ScreenShareCaptureOptions options; // what a reconnect captures again
        bool busy = false; // a switch is under way
    };
    struct Feed {
        AudioFeedBranch *branch = nullptr;
        GstPad *sender = nullptr;
        std::optional<AudioFeed> spec;
        QPointer<LkPublication> publication;
        double volume = 1.0;
    };

    QCoro::Task<> startSession(QString url, QString token);
    void makePipeline();
    // `notice`: a sentence for the user, given with the Reconnecting event.
    void onPipelineError(const QStringList &owners, const QString &detail);
    void onPipelineFailed(const QString &detail, const QString &notice = {});
    void endSession();
    QCoro::Task<> reconnect(QString reason);
    void connectionLost(const QString &reason, const QString &notice = {});
    void setState(ConnectionState state);
    void emitEvent(RoomEvent::Kind kind, Participant *participant = nullptr, TrackPublication *publication = nullptr,
                   MediaTrack *track = nullptr, const QString &notice = {});

    void onSignal(const livekit::SignalResponse &response);
    QCoro::Task<> answerOffers();
    QCoro::Task<> negotiatePublisher();
    void sendCandidate(const IceCandidate &candidate, livekit::SignalTarget target);
    void onPeerState(PeerConnection *peer);

    void applyRoster(const QList<RosterEvent> &events);
    LkRemoteParticipant *remote(const QString &identity) const;
    void onIncomingPad(GstPad *pad, const QString &mid, bool audio);
    void onHeard(quint64 audioId, double rmsDb);
    void onHeardChanged(const QString &identity, bool speaking);
    void onPadRemoved(GstPad *pad);
    void attachTrack(LkRemoteParticipant *participant, LkPublication *publication);
    void attachOfferedVideo();
    void detachTrack(LkPublication *publication);

    QCoro::Task<> publishMicrophone(AudioCaptureOptions options, bool muted);
    void dropMicrophone(bool keepPublication);
    void applyServerMute(const QString &trackSid, bool muted);
    void dropFeed(bool keepPublication);
    CaptureSettings captureSettings(const AudioCaptureOptions &options) const;

    // The camera (LiveKitRoomCamera.cpp)
    QCoro::Task<> publishCamera(bool muted);
    QCoro::Task<> startCamera();
    void dropCamera(bool keepPublication, const QString &notice = {});
    void sendMute(LkPublication *publication, bool muted);
    void onVideoFailed(const QString &sender, const QString &detail);
    void applySubscribedQuality(const livekit::SubscribedQualityUpdate &update);
    bool applyServerCameraMute(const QString &trackSid, bool muted);
    void updateCameraFlow();
    // Our own views of the track show what the branch captures.
    void linkPreview(VideoSender *branch, LkLocalVideoTrack *track);

    // The screen share (LiveKitRoomScreen.cpp)
    QCoro::Task<> publishScreen(ScreenShareCaptureOptions options);
    void dropScreen(const QString &notice = {});
    void releaseScreen(); // the capture and its branch; the publication stays
    bool onScreenFailed(const QString &sender); // true: it was the share's

    RoomOptions m_options;
    Settings m_settings;
    ConnectionState m_state = ConnectionState::Disconnected;
    QString m_disconnectReason;
    QString m_serverVersion;
    QString m_url;
    QString m_token;
    bool m_disposed = false;
    bool m_pipelineBroken = false; // rebuilt by the next session
    quint64 m_session = 0; // raised whenever a session ends; stale work stops

    std::unique_ptr<SignalClient> m_signal;
    std::unique_ptr<RoomPipeline> m_pipeline;
    std::unique_ptr<RoomAudio> m_audio; // in m_pipeline, and gone before it
    std::unique_ptr<PeerConnection> m_subscriber;
    std::unique_ptr<PeerConnection> m_publisher;
    Pending<> m_subscriberUp;
    QTimer m_disconnectGrace;

    QList<livekit::SessionDescription> m_offers;
    bool m_answering = false;
    bool m_subscriberAnswered = false;
    QList<IceCandidate> m_heldSubscriberCandidates;
    bool m_publisherOffered = false;
    QList<IceCandidate> m_heldPublisherCandidates;
    bool m_negotiating = false;
    bool m_renegotiate = false;
    quint32 m_offerId = 0;
    std::optional<Pending<QString>> m_publisherAnswer;
    QHash<QString, Pending<livekit::TrackInfo>> m_pendingTracks; // by cid

    Roster m_roster;
    LkLocalParticipant *m_local = nullptr;
    QList<LkRemoteParticipant *> m_remotes;
    QHash<QString, QString> m_midTracks;   // mid → track SID, from the latest offer
    QHash<GstPad *, Incoming> m_incoming;   // webrtcbin pads we consume
    HeardSpeakers m_heard;
    VideoSubscriptions m_video;
    std::optional<QString> m_inputId;
    std::optional<QString> m_outputId;
    Microphone m_microphone;
    Camera m_camera;
    Screen m_screen;
    Feed m_feed;
};

} // namespace media::lk
