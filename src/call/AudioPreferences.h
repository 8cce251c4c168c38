#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The audio devices, levels and voice-processing switches of this device.
// Immutable: a change builds a new record. Every record that is used or
// stored has passed fromJson.
class AudioPreferences {
public:
    // Key of the stored record in the credential store.
    static inline const QString kStorageKey = QStringLiteral("audio_preferences");

    // The default record: no devices, both levels 1.0, all processing on.
    AudioPreferences() = default;
    AudioPreferences(std::optional<QString> inputDevice, std::optional<QString> outputDevice,
                     double microphoneVolume, double outputVolume, bool noiseSuppression,
                     bool echoCancellation, bool autoGainControl);

    // Checks the members in key order and throws FormatError at the first
    // that fails; absent or null members take their defaults, others are
    // ignored.
    static AudioPreferences fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    // The stored text: compact, keys in order, volumes as "1.0" or "0.35".
    QByteArray toJsonText() const;

    const std::optional<QString> &inputDevice() const { return m_inputDevice; }
    const std::optional<QString> &outputDevice() const { return m_outputDevice; }
    double microphoneVolume() const { return m_microphoneVolume; }
    double outputVolume() const { return m_outputVolume; }
    bool noiseSuppression() const { return m_noiseSuppression; }
    bool echoCancellation() const { return m_echoCancellation; }
    bool autoGainControl() const { return m_autoGainControl; }

    bool operator==(const AudioPreferences &) const = default;

private:
    std::optional<QString> m_inputDevice;
    std::optional<QString> m_outputDevice;
    double m_microphoneVolume = 1.0;
    double m_outputVolume = 1.0;
    bool m_noiseSuppression = true;
    bool m_echoCancellation = true;
    bool m_autoGainControl = true;
};
