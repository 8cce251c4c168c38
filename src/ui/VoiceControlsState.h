#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Call;
class HeldKeys;
class VoiceSettings;

// The voice controls the screens show beyond the audio preferences:
// push-to-talk (its mode, its key, choosing another key, whether the key
// works outside the window) and each person's own volume in the call.
// While push-to-talk is on, its key is the microphone's inside the window
// too: it never reaches a text field.
class VoiceControlsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by AppState")
    Q_PROPERTY(bool pushToTalk READ pushToTalk WRITE setPushToTalk NOTIFY changed)
    Q_PROPERTY(QString keyName READ keyName NOTIFY changed)
    Q_PROPERTY(bool choosingKey READ choosingKey NOTIFY changed)
    Q_PROPERTY(QString keyProblem READ keyProblem NOTIFY changed)

public:
    VoiceControlsState(VoiceSettings *voice, HeldKeys *keys, Call *call, QObject *parent = nullptr);
    ~VoiceControlsState() override;

    bool pushToTalk() const;
    void setPushToTalk(bool on);
    QString keyName() const;
    bool choosingKey() const { return m_choosing; }
    // Why the key may not work everywhere, for the settings page; empty when
    // it does.
    QString keyProblem() const;

    // "Змінити клавішу": the next key pressed in the window becomes the
    // push-to-talk key; Escape cancels.
    Q_INVOKABLE void chooseKey();
    Q_INVOKABLE void cancelChoosing();

    // A person's own volume (0.0 to 2.0) and mute in the current call's
    // server; 1.0 and false outside a call.
    Q_INVOKABLE double personVolume(const QString &identity) const;
    Q_INVOKABLE bool personMuted(const QString &identity) const;
    Q_INVOKABLE void setPersonVolume(const QString &identity, double volume);
    Q_INVOKABLE void setPersonMuted(const QString &identity, bool muted);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool takeKeyEvent(QEvent *event);

    QPointer<VoiceSettings> m_voice;
    QPointer<HeldKeys> m_keys;
    QPointer<Call> m_call;
    bool m_choosing = false;
};
