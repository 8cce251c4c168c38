#pragma once

#include "AudioPreferences.h"
#include "CallAudio.h"
#include "PushToTalk.h"
#include "media/MediaEngine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

#include <memory>
#include <optional>

class Api;
class CredentialStore;
class HeldKeys;
class Session;
class VoiceSettings;

// The one voice call of the program: the media room of one server room and
// the user's own microphone, camera and screen share. The audio preferences
// in force and the radio mute live in `CallAudio`, which outlasts rooms; Call
// hands its room's events on to it and forwards its operations. Screens read
// its properties (and the media room's participants through `room`) and call
// its operations; after every change it emits `changed`.
class Call : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("session/Session.h")
    Q_PROPERTY(media::MediaRoom *room READ room NOTIFY changed)
    Q_PROPERTY(QString roomId READ roomIdText NOTIFY changed)
    Q_PROPERTY(QString roomName READ roomNameText NOTIFY changed)
    Q_PROPERTY(bool joining READ joining NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool microphone READ microphone NOTIFY changed)
    Q_PROPERTY(bool deafened READ deafened NOTIFY changed)
    Q_PROPERTY(bool pushToTalk READ pushToTalk NOTIFY changed)
    Q_PROPERTY(bool talking READ talking NOTIFY changed)
    Q_PROPERTY(bool camera READ camera NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(bool musicMuted READ musicMuted NOTIFY changed)
    Q_PROPERTY(QString audioNotice READ audioNoticeText NOTIFY changed)

public:
    Call(CredentialStore &store, media::MediaEngine &engine, QObject *parent = nullptr);
    ~Call() override;

    // Fields and getters.
    media::MediaRoom *room() const { return m_room; }
    const std::optional<QString> &roomId() const { return m_roomId; }
    const std::optional<QString> &roomName() const { return m_roomName; }
    bool joining() const { return m_joining; }
    bool musicMuted() const { return m_audio.musicMuted(); }
    const AudioPreferences &preferences() const { return m_audio.preferences(); }
    const std::optional<QString> &audioNotice() const { return m_audio.notice(); }
    bool hasRoomEvents() const { return bool(m_roomEvents); }
    bool connected() const;
    // The microphone switch. With push-to-talk it arms the key: the sound
    // goes out only while `talking`.
    bool microphone() const;
    // Our sound goes out now.
    bool talking() const;
    bool deafened() const { return m_audio.deafened(); }
    bool pushToTalk() const;
    // The server of the call under way (as the device's state keys it).
    QString server() const { return m_audio.server(); }
    bool camera() const;
    bool sharing() const;
    media::MediaEngine &engine() const { return m_engine; }

    QString roomIdText() const { return m_roomId.value_or(QString()); }
    QString roomNameText() const { return m_roomName.value_or(QString()); }
    QString audioNoticeText() const { return audioNotice().value_or(QString()); }

    // Lifecycle. `api` is used for the one join request and not kept.
    QCoro::Task<> join(std::shared_ptr<Api> api, QString roomId, QString roomName);
    QCoro::Task<> leave();
    // Reads the stored preferences once per Call; later and concurrent
    // callers wait for that same read. Never fails.
    QCoro::Task<> loadAudioPreferences() { return m_audio.load(); }

    // Push-to-talk and each person's own volume (both from `voice`), with
    // `keys` telling when the push-to-talk key is held. Not owned; either
    // may be null.
    void setVoiceControls(VoiceSettings *voice, HeldKeys *keys);

    // The user's own media; nothing happens outside a connected call.
    QCoro::Task<> toggleMicrophone();
    // Deafened, nothing of the call plays and the microphone is off;
    // undeafened, the microphone is as it was before. Switching the
    // microphone on also undeafens.
    QCoro::Task<> toggleDeafen();
    QCoro::Task<> toggleCamera();
    QCoro::Task<> shareScreen(QObject *parentWindow);

    // Audio preferences.
    QCoro::Task<> saveAudioPreferences(AudioPreferences next) { return m_audio.save(std::move(next)); }
    void toggleMusicMute() { m_audio.toggleMusicMute(); }

    // The same operations for QML: each starts its task and reports the end
    // through `actionFinished` (an empty error on success), so no failure is
    // lost and the screen can tell when its action is over.
    Q_INVOKABLE void startJoin(Session *session, const QString &roomId, const QString &roomName);
    Q_INVOKABLE void startLeave();
    Q_INVOKABLE void startToggleMicrophone();
    Q_INVOKABLE void startToggleDeafen();
    Q_INVOKABLE void startToggleCamera();
    Q_INVOKABLE void startShareScreen(QObject *parentWindow);
    Q_INVOKABLE void startToggleMusicMute() { toggleMusicMute(); }

    // The room options of a new call, built from a record.
    static media::RoomOptions roomOptions(const AudioPreferences &preferences);
    static media::ScreenPickerTexts screenPickerTexts();
    static QString radioIdentityPrefix() { return CallAudio::radioIdentityPrefix(); }

    // The audio side's texts, under the names screens know them by.
    static inline const QString &kUpdateFailedNotice = CallAudio::kUpdateFailedNotice;
    static inline const QString &kReadFailedNotice = CallAudio::kReadFailedNotice;
    static inline const QString &kRestoreFailedNotice = CallAudio::kRestoreFailedNotice;
    static inline const QString &kMissingMicrophone = CallAudio::kMissingMicrophone;
    static inline const QString &kMissingOutput = CallAudio::kMissingOutput;
    static inline const QString &kStoreFailed = CallAudio::kStoreFailed;

signals:
    void changed();
    void actionFinished(const QString &action, const QString &error);
    // A source of ours ended by itself (a shared window closed, the sound
    // devices went away); the call goes on. `text` is for the user.
    void mediaNotice(const QString &text);

private:
    void notify();
    void _changed() { notify(); }
    QCoro::Task<> _joinSteps(std::shared_ptr<Api> api, QString roomId, QString roomName);
    void _handleRoomEvent(const media::RoomEvent &event);

    void startAction(QString action, QCoro::Task<> task);
    bool sourceOn(media::TrackSource source) const;
    QCoro::Task<> setMicrophone(bool on);
    QCoro::Task<> sendMicrophone(bool on); // the sound itself, under push-to-talk
    void voiceSettingsChanged();

    media::MediaEngine &m_engine;

    QPointer<media::MediaRoom> m_room; // a child of this Call
    std::optional<QMetaObject::Connection> m_roomEvents;
    QMetaObject::Connection m_changeListener;
    std::optional<QString> m_roomId;
    std::optional<QString> m_roomName;
    bool m_joining = false;
    quint64 m_leaves = 0; // lets a join notice a leave that came while it waited
    QPointer<VoiceSettings> m_voice;
    QPointer<HeldKeys> m_keys;
    PushToTalk m_pushToTalk;
    bool m_armed = false;             // the microphone switch under push-to-talk
    bool m_pushToTalkInForce = false; // the mode the call's microphone follows
    bool m_microphoneBeforeDeafen = false;
    // Declared after m_room, which it reads, so it is destroyed before it.
    CallAudio m_audio;
};
