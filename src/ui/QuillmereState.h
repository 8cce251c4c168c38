#pragma once

#include "api/Api.h"
#include "call/Call.h"
#include "media/MediaEngine.h"
#include "platform/keys/HeldKeys.h"
#include "platform/notifications/Notifier.h"
#include "session/Session.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ChatAlerts;
class CredentialStore;
class DeviceStateFile;
class VoiceControlsState;
class VoiceSettings;
class QQmlEngine;
class QJSEngine;

// The state of the root application object: the one Session and the one
// Call, created together and kept until the window closes. QML reaches it as
// the singleton `AppState`.
class QuillmereState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
    Q_PROPERTY(Session *session READ session CONSTANT)
    Q_PROPERTY(Call *call READ call CONSTANT)
    Q_PROPERTY(ChatAlerts *alerts READ alerts CONSTANT)
    Q_MOC_INCLUDE("VoiceControlsState.h")
    Q_PROPERTY(VoiceControlsState *voice READ voice CONSTANT)
    Q_PROPERTY(QString defaultServer READ defaultServer CONSTANT)

public:
    // What else the program keeps or shows on this device: the state file
    // (empty path: this run only), the desktop's notifications (none: not
    // shown) and how a held push-to-talk key is seen (none: inside the
    // window only).
    struct DeviceParts {
        QString stateFile;
        std::unique_ptr<Notifier> notifier;
        std::unique_ptr<HeldKeys> keys;
    };

    // Without a media engine, voice rooms are refused with a plain sentence
    // (media::UnavailableMediaEngine).
    QuillmereState(std::unique_ptr<CredentialStore> store, ApiOptions apiOptions = {},
                   std::unique_ptr<media::MediaEngine> media = nullptr, DeviceParts device = {},
                   QObject *parent = nullptr);
    ~QuillmereState() override;

    // The instance QML's singleton resolves to; set by the entry point (or a
    // test) before the QML engine loads anything.
    static void setInstance(QuillmereState *state);
    static QuillmereState *create(QQmlEngine *, QJSEngine *);

    Session *session() const { return m_session; }
    Call *call() const { return m_call; }
    ChatAlerts *alerts() const { return m_alerts; }
    VoiceControlsState *voice() const { return m_voiceControls; }
    VoiceSettings *voiceSettings() const { return m_voiceSettings.get(); }
    DeviceStateFile *localState() const { return m_localState.get(); }
    Notifier *notifier() const { return m_notifier.get(); }
    QString defaultServer() const;

    // Started once before the first drawing; not awaited.
    Q_INVOKABLE void start();
    // The notice when this device's state file could not be read and was
    // set aside.
    static QString stateSetAsideText();
    // The window is closing: leave the call without waiting, then end the
    // session.
    Q_INVOKABLE void shutdown();


signals:
    void notice(const QString &text);

private:
    std::unique_ptr<CredentialStore> m_store;
    std::unique_ptr<media::MediaEngine> m_media;
    std::unique_ptr<DeviceStateFile> m_localState;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<HeldKeys> m_keys;
    std::unique_ptr<VoiceSettings> m_voiceSettings;
    Session *m_session;
    ChatAlerts *m_alerts;
    Call *m_call;
    VoiceControlsState *m_voiceControls;
    bool m_started = false;
    bool m_shutDown = false;
};
