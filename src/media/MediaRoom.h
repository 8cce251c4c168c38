#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QCoroTask>

#include <optional>

class QVideoSink;

// Our own contract for a LiveKit media room. `Call` and the screens know only
// this; the engine behind it (GStreamer webrtcbin speaking LiveKit's
// signalling, or a fake in tests) stays out of every header that includes it.
// Everything lives on the UI thread. Asynchronous operations throw on failure.
namespace media {
Q_NAMESPACE

enum class ConnectionState { Disconnected, Connecting, Reconnecting, Connected };
Q_ENUM_NS(ConnectionState)

enum class TrackSource { Unknown, Microphone, Camera, ScreenShare, ScreenShareAudio };
Q_ENUM_NS(TrackSource)

enum class TrackKind { Audio, Video };
Q_ENUM_NS(TrackKind)

// Which implementation of a voice-processing stage to use; automatic lets the
// engine choose per platform.
enum class ProcessingMode { Automatic, Hardware, Software };
Q_ENUM_NS(ProcessingMode)

// ---- Options -------------------------------------------------------------

struct VideoFormat {
    int width = 0;
    int height = 0;
    int frameRate = 0;
    int bitrate = 0; // nominal, bit/s
    bool operator==(const VideoFormat &) const = default;
};

struct AudioCaptureOptions {
    std::optional<QString> deviceId; // none: the system's default
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool typingNoiseDetection = true;
    ProcessingMode echoCancellationMode = ProcessingMode::Automatic;
    ProcessingMode noiseSuppressionMode = ProcessingMode::Automatic;
    ProcessingMode autoGainControlMode = ProcessingMode::Automatic;
    ProcessingMode highPassFilterMode = ProcessingMode::Automatic;
    bool operator==(const AudioCaptureOptions &) const = default;
};

enum class CameraPosition { Front, Back };

struct CameraCaptureOptions {
    CameraPosition position = CameraPosition::Front;
    std::optional<QString> deviceId;
    VideoFormat format;
    bool operator==(const CameraCaptureOptions &) const = default;
};

struct ScreenShareCaptureOptions {
    std::optional<QString> sourceId; // from ScreenSourcePicker
    VideoFormat format;
    double maxFrameRate = 0;
    bool captureScreenAudio = false;
    bool operator==(const ScreenShareCaptureOptions &) const = default;
};

struct VideoEncoding {
    int maxFrameRate = 0;
    int maxBitrate = 0; // bit/s
    bool operator==(const VideoEncoding &) const = default;
};

struct VideoPublishOptions {
    QString videoCodec;
    bool simulcast = false;
    std::optional<VideoEncoding> screenShareEncoding;
    std::optional<VideoEncoding> cameraEncoding; // none: derived from the capture format
    QString backupVideoCodec;
    bool operator==(const VideoPublishOptions &) const = default;
};

struct AudioPublishOptions {
    int maxBitrate = 0; // bit/s
    bool dtx = false;
    bool red = false;
    bool preConnectBuffer = false;
    bool operator==(const AudioPublishOptions &) const = default;
};

struct AudioOutputOptions {
    std::optional<QString> deviceId; // none: the system's default
    bool operator==(const AudioOutputOptions &) const = default;
};

struct RoomOptions {
    CameraCaptureOptions camera;
    ScreenShareCaptureOptions screenShare;
    AudioCaptureOptions microphone;
    VideoPublishOptions videoPublish;
    AudioPublishOptions audioPublish;
    AudioOutputOptions audioOutput;
    bool adaptiveStream = false;
    bool dynacast = false;
    bool operator==(const RoomOptions &) const = default;
};

// ---- Devices -------------------------------------------------------------

enum class AudioDeviceKind { Input, Output };

struct AudioDevice {
    QString id;
    QString label; // may be empty
    AudioDeviceKind kind = AudioDeviceKind::Input;
    QString groupId;
    bool operator==(const AudioDevice &) const = default;
};

// ---- Tracks, publications, participants -------------------------------------

// One audio or video stream, sent (local) or received (remote).
class MediaTrack : public QObject {
    Q_OBJECT
    Q_PROPERTY(media::TrackKind kind READ kind CONSTANT)
    Q_PROPERTY(bool remote READ isRemote CONSTANT)
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY changed)
public:
    using QObject::QObject;
    virtual TrackKind kind() const = 0;
    virtual bool isRemote() const = 0;
    bool isAudio() const { return kind() == TrackKind::Audio; }
    bool isLocalAudio() const { return isAudio() && !isRemote(); }
    bool isRemoteAudio() const { return isAudio() && isRemote(); }

    // Linear. On a local audio track: the level sent, 0.0 to 1.0; on a
    // remote one: the level played, 0.0 to 2.0, above 1.0 amplified, with a
    // limiter so that a loud voice is turned down rather than clipped.
    virtual QCoro::Task<> setVolume(double volume) = 0;
    // A disabled remote track is received but not played. Takes effect at
    // once; it is a local switch and cannot fail.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // Local audio only: the capture settings in force, and a new capture with
    // other settings under the same publication. Other tracks: none / throw.
    virtual std::optional<AudioCaptureOptions> captureOptions() const = 0;
    virtual QCoro::Task<> restart(AudioCaptureOptions options) = 0;

    // Video: a view that shows this track. Every attached sink gets each
    // picture on the UI thread. A track with no sink attached (its views
    // hidden or gone) is not decoded and the media server stops sending it.
    // `size`: the view in device pixels, so a smaller picture may be sent;
    // attaching the same sink again changes it. A sink destroyed while
    // attached counts as detached. Tracks without pictures ignore both.
    virtual void attachVideoSink(QVideoSink *sink, QSize size)
    {
        Q_UNUSED(sink)
        Q_UNUSED(size)
    }
    virtual void detachVideoSink(QVideoSink *sink) { Q_UNUSED(sink) }

signals:
    void changed();
};

// A participant's track as announced to the room: it exists (and has its
// source and muted flag) before a remote track is subscribed.
class TrackPublication : public QObject {
    Q_OBJECT
    Q_PROPERTY(media::TrackSource source READ source CONSTANT)
    Q_PROPERTY(media::TrackKind kind READ kind CONSTANT)
    Q_PROPERTY(bool muted READ isMuted NOTIFY changed)
    Q_PROPERTY(media::MediaTrack *track READ track NOTIFY changed)
public:
    using QObject::QObject;
    virtual TrackSource source() const = 0;
    virtual TrackKind kind() const = 0;
    virtual bool isMuted() const = 0;
    // Local: always; remote: once subscribed. Otherwise null.
    virtual MediaTrack *track() const = 0;

signals:
    void changed();
};

class Participant : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool speaking READ isSpeaking NOTIFY changed)
    Q_PROPERTY(bool local READ isLocal CONSTANT)
    Q_PROPERTY(bool microphoneEnabled READ isMicrophoneEnabled NOTIFY changed)
    Q_PROPERTY(QList<QObject *> publications READ publicationObjects NOTIFY changed)
public:
    using QObject::QObject;
    virtual QString identity() const = 0;
    virtual QString name() const = 0; // as the media server gives it; may be empty
    virtual bool isSpeaking() const = 0;
    virtual bool isLocal() const = 0;
    // In the order the participant holds them.
    virtual QList<TrackPublication *> publications() const = 0;

    // The first publication from `source`, or null.
    TrackPublication *publication(TrackSource source) const;
    QList<TrackPublication *> audioPublications() const;
    // A microphone publication that is not muted.
    bool isMicrophoneEnabled() const;
    QList<QObject *> publicationObjects() const;

signals:
    void changed();
};

class LocalParticipant : public Participant {
    Q_OBJECT
public:
    using Participant::Participant;
    bool isLocal() const final { return true; }

    // Switching a source keeps one publication per source:
    //  - on, none yet: capture (with `options`, or the room's defaults) and
    //    publish;
    //  - on, published: unmute;
    //  - off: mute (microphone, camera) or unpublish (screen share, with any
    //    screen-audio publication).
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options) = 0;
    // The microphone captured and published, but muted, so that switching
    // it on later starts its sound at once (push-to-talk); nothing when it
    // is published already.
    virtual QCoro::Task<> prepareMicrophone(std::optional<AudioCaptureOptions> options) = 0;
    virtual QCoro::Task<> setCameraEnabled(bool enabled) = 0;
    virtual QCoro::Task<> setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options) = 0;
};

// ---- Events --------------------------------------------------------------

struct RoomEvent {
    enum class Kind {
        ConnectionStateChanged,
        Reconnecting,
        Reconnected,
        Disconnected, // the room lost its server for good, or was told to leave
        ParticipantConnected,
        ParticipantDisconnected,
        ParticipantNameChanged,
        ActiveSpeakersChanged,
        TrackPublished, // remote
        TrackUnpublished,
        TrackSubscribed,
        TrackUnsubscribed,
        TrackSubscriptionFailed,
        TrackMuted,
        TrackUnmuted,
        LocalTrackPublished,
        LocalTrackUnpublished,
    };
    Kind kind = Kind::ConnectionStateChanged;
    QPointer<Participant> participant;
    QPointer<TrackPublication> publication;
    QPointer<MediaTrack> track;
    // A sentence for the user, when something ended by itself:
    // LocalTrackUnpublished of a source that went away (a shared window
    // closed), Reconnecting because the sound devices did. Empty otherwise.
    QString notice;
};

// ---- The room --------------------------------------------------------------

// One connection to one LiveKit room. Created with its options, connected
// once, then disconnected and disposed of by its owner; destroying it
// releases everything without waiting.
class MediaRoom : public QObject {
    Q_OBJECT
    Q_PROPERTY(media::ConnectionState connectionState READ connectionState NOTIFY changed)
    Q_PROPERTY(media::LocalParticipant *localParticipant READ localParticipant NOTIFY changed)
    Q_PROPERTY(QList<QObject *> remoteParticipants READ remoteParticipantObjects NOTIFY changed)
public:
    using QObject::QObject;

    // Named unlike QObject::connect/disconnect so that neither hides the
    // other in an implementation.
    // Completes once connected; throws when the server cannot be reached or
    // refuses the token.
    virtual QCoro::Task<> connectToServer(QString url, QString token) = 0;
    virtual QCoro::Task<> disconnectFromServer() = 0;
    // Releases captures and connections; a connect still under way fails.
    // The room is not used afterwards.
    virtual QCoro::Task<> dispose() = 0;

    virtual ConnectionState connectionState() const = 0;
    // Null until the room has one (before connecting, for instance).
    virtual LocalParticipant *localParticipant() const = 0;
    // In the order they became known.
    virtual QList<Participant *> remoteParticipants() const = 0;

    // Selects a device for this room, and as its default for later captures.
    virtual QCoro::Task<> setAudioInput(AudioDevice device) = 0;
    virtual QCoro::Task<> setAudioOutput(AudioDevice device) = 0;

    QList<QObject *> remoteParticipantObjects() const;

signals:
    // Any change of the room's own state, its participants or their tracks.
    void changed();
    // Every event, of every kind.
    void event(const media::RoomEvent &event);
};

} // namespace media

Q_DECLARE_METATYPE(media::RoomEvent)
