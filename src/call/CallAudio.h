#pragma once

#include "AudioPreferences.h"
#include "media/MediaEngine.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

#include <functional>
#include <optional>

class CredentialStore;
class VoiceSettings;

// The audio side of the call: the preferences in force (read once from the
// store, saved back, rolled back when a new record cannot be applied), the
// radio mute, and the notice of the last thing that went wrong. It outlives
// media rooms, so it applies itself to the program's devices or to whichever
// room the call holds at each step. After every change it emits `changed`.
class CallAudio : public QObject {
    Q_OBJECT

public:
    // `room` is the call's own pointer, read afresh after every wait: the
    // call may be left or joined anew meanwhile.
    CallAudio(CredentialStore &store, media::MediaEngine &engine, const QPointer<media::MediaRoom> &room);

    const AudioPreferences &preferences() const { return m_preferences; }
    const std::optional<QString> &notice() const { return m_notice; }
    bool musicMuted() const { return m_musicMuted; }

    // Reads the stored preferences once; later and concurrent callers wait
    // for that same read. Never fails.
    QCoro::Task<> load();
    // Applies the record, makes it the one in force and stores it; when it
    // cannot be applied, the one in force comes back.
    QCoro::Task<> save(AudioPreferences next);
    // The record in force, on a room the call has just connected.
    QCoro::Task<> applyInForce();
    void toggleMusicMute();

    // Where each person's own volume and mute come from (VoiceSettings,
    // per `server` and identity); none: everyone at 100 %.
    void setPeople(VoiceSettings *voice, QString server);
    const QString &server() const { return m_server; }
    // Deafened, nothing of the call is played (people and radio).
    void setDeafened(bool deafened);
    bool deafened() const { return m_deafened; }
    // A person's own setting changed: applied to their tracks at once.
    QCoro::Task<> applyPeople();

    // What the media room's own events ask for; each runs by itself and a
    // failure becomes the notice.
    void trackSubscribed(QPointer<media::MediaTrack> track);
    void localTrackPublished();
    // The level in force on our microphone, after the call turned it on.
    QCoro::Task<> applyMicrophoneVolume(std::optional<AudioPreferences> preferences = std::nullopt);

    // The microphone capture settings of a fresh capture.
    static media::AudioCaptureOptions microphoneCapture(const AudioPreferences &preferences);
    static QString radioIdentityPrefix() { return QStringLiteral("music:"); }

    static inline const QString kUpdateFailedNotice =
        QStringLiteral("Не вдалося застосувати налаштування звуку. Відкрий налаштування й спробуй ще раз.");
    static inline const QString kReadFailedNotice =
        QStringLiteral("Не вдалося прочитати збережені налаштування звуку. Використано стандартні значення.");
    static inline const QString kRestoreFailedNotice =
        QStringLiteral("Не всі попередні параметри звуку вдалося відновити. Перевір пристрої.");
    static inline const QString kMissingMicrophone =
        QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій.");
    static inline const QString kMissingOutput =
        QStringLiteral("Обрані навушники або динаміки недоступні. Вибери інший пристрій.");
    static inline const QString kStoreFailed =
        QStringLiteral("Звук налаштований, але не вдалося зберегти параметри на цьому пристрої.");

signals:
    void changed();

private:
    QCoro::Task<> read();
    void runUpdate(std::function<QCoro::Task<>()> action);

    QCoro::Task<> apply(AudioPreferences preferences);
    QCoro::Task<> selectDevice(media::AudioDeviceKind kind, QString id, QString missingText);
    QCoro::Task<> applyProcessing(AudioPreferences preferences);
    QCoro::Task<> applyRemoteVolumes(AudioPreferences preferences);
    QCoro::Task<> applyRemoteVolume(QPointer<media::MediaTrack> track,
                                    std::optional<AudioPreferences> preferences = std::nullopt);
    // Which received sound plays: not while deafened, not the radio while
    // it is muted here, not a person muted here.
    void applyPlaying();
    bool isRadio(const QString &identity) const;

    CredentialStore &m_store;
    media::MediaEngine &m_engine;
    const QPointer<media::MediaRoom> &m_room;

    AudioPreferences m_preferences;
    std::optional<QString> m_notice;
    std::optional<QFuture<void>> m_load;
    bool m_musicMuted = false;
    bool m_deafened = false;
    QPointer<VoiceSettings> m_voice;
    QString m_server;
};
