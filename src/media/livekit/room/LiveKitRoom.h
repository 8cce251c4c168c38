#pragma once

#include "audio/PlayoutTuner.h"
#include "room/CameraPublication.h"
#include "room/FeedPublication.h"
#include "room/IncomingTracks.h"
#include "room/MicrophonePublication.h"
#include "room/RoomContext.h"
#include "room/ScreenPublication.h"
#include "signal/Pending.h"

#include "media/MediaRoom.h"

#include <QPointer>
#include <QTimer>

#include <memory>

class ScreenSources;

namespace media::lk {

class OnsetTrace;
class PeerConnection;
class RoomAudio;
class RoomPipeline;
class SignalSession;

// A LiveKit room over GStreamer's webrtcbin. The room coordinates: it
// connects, reconnects and disposes, holds the connection state and gives
// the events. The signalling session (SignalSession), the incoming side
// (IncomingTracks) and what we publish (LocalPublication: the microphone,
// the camera, a screen share and a fed audio source) do the rest, in the
// room's one pipeline (RoomPipeline, with its sound in RoomAudio).
//
// A lost signalling connection or a failed peer connection leads to a full
// reconnect (new signalling, new connections, what we published published
// again): webrtcbin 1.22 cannot restart ICE, which LiveKit's lighter resume
// needs.
class LiveKitRoom : public MediaRoom, private RoomContext {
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

    // See FeedSource.
    using AudioFeed = FeedSource;

    LiveKitRoom(RoomOptions options, Settings settings, QObject *parent = nullptr);
    ~LiveKitRoom() override;

    QCoro::Task<> connectToServer(QString url, QString token) override;
    QCoro::Task<> disconnectFromServer() override;
    QCoro::Task<> dispose() override;
    ConnectionState connectionState() const override { return m_state; }
    LocalParticipant *localParticipant() const override;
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

    // See FeedPublication.
    QCoro::Task<> publishFeed(AudioFeed feed) { return m_feed->publish(std::move(feed)); }
    void setFeedVolume(double volume) { m_feed->setVolume(volume); }

    // ---- for the participant and track objects
    QCoro::Task<> setMicrophone(bool enabled, std::optional<AudioCaptureOptions> options)
    {
        return m_microphone->setEnabled(enabled, options.value_or(m_options.microphone));
    }
    void applyRemoteAudio(const QString &trackSid, double volume, bool enabled)
    {
        m_incoming.setVolume(trackSid, volume, enabled);
    }
    QCoro::Task<> prepareMicrophone(std::optional<AudioCaptureOptions> options)
    {
        return m_microphone->prepare(options.value_or(m_options.microphone));
    }
    void setMicrophoneVolume(double volume) { m_microphone->setVolume(volume); }
    std::optional<AudioCaptureOptions> microphoneCapture() const { return m_microphone->capture(); }
    void restartMicrophone(AudioCaptureOptions options) { m_microphone->restart(std::move(options)); }
    // ---- for a microphone check (LiveKitMicrophoneCheck)
    // Whether the call's microphone is open on `deviceId` (none: the default).
    bool capturesMicrophone(const std::optional<QString> &deviceId) const { return m_microphone->captures(deviceId); }
    // See MicrophonePublication::setCheck; none ends it.
    void setMicrophoneCheck(std::optional<CheckSettings> check) { m_microphone->setCheck(check); }
    QCoro::Task<> setCamera(bool enabled) { return m_camera->setEnabled(enabled); }
    // See CameraPublication::isSending and frames.
    bool isCameraSending() const { return m_camera->isSending(); }
    std::pair<quint64, quint64> cameraFrames() const { return m_camera->frames(); }
    QCoro::Task<> setScreenShare(bool enabled, std::optional<ScreenShareCaptureOptions> options)
    {
        return m_screen->setEnabled(enabled, options.value_or(m_options.screenShare));
    }

signals:
    // See MicrophonePublication.
    void microphoneCaptureOpening(const std::optional<QString> &deviceId);
    void microphoneCaptureChanged();
    // See RoomAudio::microphoneChecked.
    void microphoneChecked(double peakDb, double decayDb);

private:
    // RoomContext
    LiveKitRoom *room() override { return this; }
    const RoomOptions &options() const override { return m_options; }
    bool isConnected() const override { return m_state == ConnectionState::Connected; }
    quint64 session() const override { return m_session; }
    SignalSession *signalling() const override { return m_signal.get(); }
    PeerConnection *publisher() const override { return m_publisher.get(); }
    RoomPipeline *pipeline() const override { return m_pipeline.get(); }
    RoomAudio *audio() const override { return m_audio.get(); }
    LkLocalParticipant *local() const override { return m_local; }
    void emitEvent(RoomEvent::Kind kind, Participant *participant = nullptr, TrackPublication *publication = nullptr,
                   MediaTrack *track = nullptr, const QString &notice = {}) override;
    void emitChanged() override { emit changed(); }

    QCoro::Task<> startSession(QString url, QString token);
    void makePeers(const livekit::JoinResponse &joined);
    void makePipeline();
    void onPipelineError(const QStringList &owners, const QString &detail);
    // `notice`: a sentence for the user, given with the Reconnecting event.
    void onPipelineFailed(const QString &detail, const QString &notice = {});
    void endSession(bool leaving = false);
    QCoro::Task<> reconnect();
    // Publishes again what the session before had; false when the room was
    // left meanwhile.
    QCoro::Task<bool> republish(QList<std::pair<LocalPublication *, bool>> wanted);
    void connectionLost(const QString &reason, const QString &notice = {});
    void leaveByServer(const livekit::LeaveRequest &leave);
    // Ends the room: everything published goes, and the state is Disconnected.
    void closeRoom(const QString &reason);
    void setState(ConnectionState state);

    void onSignal(const livekit::SignalResponse &response);
    void onPeerState(PeerConnection *peer);
    void onVideoFailed(const QString &sender);
    QList<LocalPublication *> publications() const;
    void dropPublications();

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

    std::unique_ptr<RoomPipeline> m_pipeline;
    std::unique_ptr<RoomAudio> m_audio; // in m_pipeline, and gone before it
    std::unique_ptr<SignalSession> m_signal;
    std::unique_ptr<PeerConnection> m_subscriber;
    std::unique_ptr<PeerConnection> m_publisher;
    Pending<> m_subscriberUp;
    QTimer m_disconnectGrace;
    std::optional<QString> m_outputId;

    LkLocalParticipant *m_local = nullptr;
    IncomingTracks m_incoming;
    std::unique_ptr<MicrophonePublication> m_microphone;
    std::unique_ptr<CameraPublication> m_camera;
    std::unique_ptr<ScreenPublication> m_screen;
    std::unique_ptr<FeedPublication> m_feed;
};

} // namespace media::lk
