#pragma once

#include "media/MediaEngine.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVideoFrame>

#include <functional>
#include <memory>
#include <optional>

// A scriptable stand-in for the media engine, for tests of Call. Every
// operation that reaches a device, a track or the media server is written to
// the engine's `log` in the order it happened, so tests can check the order of
// steps across rooms, tracks and devices.

class FakeMediaEngine;

// Holds an operation until the test releases it.
class FakeGate : public QObject {
    Q_OBJECT
public:
    bool held = false;
    QCoro::Task<> pass();
    void release();
signals:
    void released();
};

class FakeTrack : public media::MediaTrack {
    Q_OBJECT
public:
    FakeTrack(QStringList *log, QString name, media::TrackKind kind, bool remote, QObject *parent = nullptr);
    media::TrackKind kind() const override { return m_kind; }
    bool isRemote() const override { return m_remote; }
    QCoro::Task<> setVolume(double volume) override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;
    std::optional<media::AudioCaptureOptions> captureOptions() const override { return capture; }
    QCoro::Task<> restart(media::AudioCaptureOptions options) override;
    void attachVideoSink(QVideoSink *sink, QSize size) override;
    void detachVideoSink(QVideoSink *sink) override;

    // Video: hands a picture to every attached view, as a received frame
    // would be (the fake has no decoder; the caller paces the frames).
    void deliverFrame(const QVideoFrame &frame);
    // A frame holding `picture`, as a decoder would hand it over.
    static QVideoFrame frameOf(const QImage &picture);

    QString name;
    QList<QPointer<QVideoSink>> sinks;
    std::optional<double> volume;
    std::optional<media::AudioCaptureOptions> capture; // local audio only
    QList<media::AudioCaptureOptions> restarts;
    bool failVolume = false;
    bool failRestart = false;
    FakeGate volumeGate;

private:
    QStringList *m_log;
    media::TrackKind m_kind;
    bool m_remote;
    bool m_enabled = true;
};

class FakePublication : public media::TrackPublication {
    Q_OBJECT
public:
    FakePublication(media::TrackSource source, media::TrackKind kind, QObject *parent = nullptr)
        : TrackPublication(parent), m_source(source), m_kind(kind)
    {
    }
    media::TrackSource source() const override { return m_source; }
    media::TrackKind kind() const override { return m_kind; }
    bool isMuted() const override { return muted; }
    media::MediaTrack *track() const override { return fakeTrack; }

    bool muted = false;
    QPointer<FakeTrack> fakeTrack;

private:
    media::TrackSource m_source;
    media::TrackKind m_kind;
};

class FakeParticipant : public media::Participant {
    Q_OBJECT
public:
    FakeParticipant(QString identity, QString name, QObject *parent = nullptr)
        : Participant(parent), m_identity(std::move(identity)), m_name(std::move(name))
    {
    }
    QString identity() const override { return m_identity; }
    QString name() const override { return m_name; }
    bool isSpeaking() const override { return speaking; }
    bool isLocal() const override { return false; }
    QList<media::TrackPublication *> publications() const override;

    bool speaking = false;
    QList<FakePublication *> fakePublications;

private:
    QString m_identity;
    QString m_name;
};

class FakeLocalParticipant : public media::LocalParticipant {
    Q_OBJECT
public:
    FakeLocalParticipant(FakeMediaEngine *engine, QObject *parent = nullptr)
        : LocalParticipant(parent), m_engine(engine)
    {
    }
    QString identity() const override { return QStringLiteral("me"); }
    QString name() const override { return QStringLiteral("Я"); }
    bool isSpeaking() const override { return speaking; }
    QList<media::TrackPublication *> publications() const override;

    bool speaking = false;

    QCoro::Task<> setMicrophoneEnabled(bool enabled, std::optional<media::AudioCaptureOptions> options) override;
    QCoro::Task<> prepareMicrophone(std::optional<media::AudioCaptureOptions> options) override;
    QCoro::Task<> setCameraEnabled(bool enabled) override;
    QCoro::Task<> setScreenShareEnabled(bool enabled,
                                        std::optional<media::ScreenShareCaptureOptions> options) override;

    FakePublication *fakePublication(media::TrackSource source) const;
    // A microphone published as if by an earlier switch, with its capture.
    FakePublication *publishMicrophone(media::AudioCaptureOptions capture, bool muted = false);

    QList<FakePublication *> fakePublications;
    std::optional<media::ScreenShareCaptureOptions> screenCapture;
    std::optional<QString> failSwitch; // the next switch fails with this text

private:
    QCoro::Task<> switchSource(media::TrackSource source, bool enabled, bool unpublishWhenOff,
                               std::optional<media::AudioCaptureOptions> capture);
    FakeMediaEngine *m_engine;
};

class FakeMediaRoom : public media::MediaRoom {
    Q_OBJECT
public:
    FakeMediaRoom(FakeMediaEngine *engine, media::RoomOptions options, int number);

    QCoro::Task<> connectToServer(QString url, QString token) override;
    QCoro::Task<> disconnectFromServer() override;
    QCoro::Task<> dispose() override;
    media::ConnectionState connectionState() const override { return state; }
    media::LocalParticipant *localParticipant() const override { return local; }
    QList<media::Participant *> remoteParticipants() const override;
    QCoro::Task<> setAudioInput(media::AudioDevice device) override;
    QCoro::Task<> setAudioOutput(media::AudioDevice device) override;

    // Scripting.
    void setState(media::ConnectionState next);
    void drop(); // the server is gone for good: disconnected event
    FakeParticipant *addRemote(const QString &identity, const QString &name = {});
    // A remote audio publication, subscribed at once (track and event).
    FakeTrack *subscribeAudio(FakeParticipant *participant,
                              media::TrackSource source = media::TrackSource::Microphone);
    // A remote video publication, subscribed at once (none: announced only).
    FakePublication *publishVideo(FakeParticipant *participant, media::TrackSource source, bool subscribed = true);
    void emitEvent(media::RoomEvent::Kind kind);
    // As the engine reports them: the participant's change, the room's event
    // and the room's change.
    void setSpeaking(media::Participant *participant, bool speaking);
    void setMuted(FakeParticipant *participant, media::TrackSource source, bool muted);
    // The participant leaves: its leave event, then it is gone.
    void removeRemote(FakeParticipant *participant);

    media::RoomOptions options;
    QString name; // "room1", "room2", … in order of creation
    media::ConnectionState state = media::ConnectionState::Disconnected;
    QString url;
    QString token;
    std::optional<QString> connectFailure;
    std::optional<QString> disconnectFailure;
    FakeGate connectGate;
    bool disposed = false;
    QPointer<FakeLocalParticipant> local;
    QList<FakeParticipant *> remotes;

private:
    FakeMediaEngine *m_engine;
};

class FakeScreenSourcePicker : public media::ScreenSourcePicker {
public:
    QCoro::Task<std::optional<media::ScreenSource>> pick(QObject *parentWindow,
                                                         media::ScreenPickerTexts texts) override;

    std::optional<media::ScreenSource> result;
    int opened = 0;
    QObject *parentWindow = nullptr;
    media::ScreenPickerTexts texts;
    FakeGate gate; // held: the dialog stays open until released
};

class FakeMediaEngine : public media::MediaEngine {
public:
    std::unique_ptr<media::MediaRoom> createRoom(media::RoomOptions options) override;
    QCoro::Task<QList<media::AudioDevice>> audioInputs() override;
    QCoro::Task<QList<media::AudioDevice>> audioOutputs() override;
    QCoro::Task<> selectAudioInput(media::AudioDevice device) override;
    QCoro::Task<> selectAudioOutput(media::AudioDevice device) override;
    media::ScreenSourcePicker &screenSourcePicker() override { return picker; }

    // The room a join created last (null when none or gone).
    FakeMediaRoom *lastRoom() const { return rooms.isEmpty() ? nullptr : rooms.last().data(); }
    static media::AudioDevice input(const QString &id, const QString &label = {});
    static media::AudioDevice output(const QString &id, const QString &label = {});

    QStringList log;
    QList<media::AudioDevice> inputs;
    QList<media::AudioDevice> outputs;
    bool failListing = false;
    bool failSelecting = false;
    // Scripts a room before the join that creates it connects.
    std::function<void(FakeMediaRoom *)> onCreate;
    QList<QPointer<FakeMediaRoom>> rooms;
    FakeScreenSourcePicker picker;
};
