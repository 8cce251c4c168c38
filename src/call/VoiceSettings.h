#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class DeviceStateFile;

// This device's voice settings beyond the audio preferences record:
// push-to-talk and a volume per person (per server and identity), kept in
// the device state file under "voice". Ids and numbers only. Values that
// are missing or not understood read as the defaults.
class VoiceSettings : public QObject {
    Q_OBJECT
public:
    static constexpr double kMostVolume = 2.0; // 200 %

    struct Person {
        double volume = 1.0; // 0.0 to kMostVolume, on top of the general volume
        bool muted = false;  // for this device only
        bool operator==(const Person &) const = default;
    };

    // `file` null: kept in memory only.
    explicit VoiceSettings(DeviceStateFile *file, QObject *parent = nullptr);
    ~VoiceSettings() override;

    bool pushToTalk() const { return m_pushToTalk; }
    void setPushToTalk(bool on);
    // A Qt::Key; the backquote key unless chosen.
    int pushToTalkKey() const { return m_key; }
    void setPushToTalkKey(int qtKey);
    static int defaultPushToTalkKey();

    Person person(const QString &server, const QString &identity) const;
    void setPerson(const QString &server, const QString &identity, Person person);

signals:
    void changed();

private:
    void savePushToTalk();

    std::unique_ptr<DeviceStateFile> m_own; // when given none
    QPointer<DeviceStateFile> m_file;
    bool m_pushToTalk = false;
    int m_key = 0;
};
