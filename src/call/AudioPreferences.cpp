/*
 * Converts the audio settings between the record and its JSON forms. Reading goes member by member
 * through the small readers, which supply defaults and throw on bad values; the constructor itself
 * checks nothing. The two writers share the reader's keys and always write all the members, so
 * what either produces from a valid record reads back as an equal one.
 */
#include "AudioPreferences.h"

#include "api/Failures.h"
#include "api/OrderedJson.h"

#include <cmath>

namespace {

// These names are the stored format: a renamed key makes the member of an existing record read as
// absent, and it silently falls back to its default.
const QString kInputDevice = QStringLiteral("input_device");
const QString kOutputDevice = QStringLiteral("output_device");
const QString kMicrophoneVolume = QStringLiteral("microphone_volume");
const QString kOutputVolume = QStringLiteral("output_volume");
const QString kNoiseSuppression = QStringLiteral("noise_suppression");
const QString kEchoCancellation = QStringLiteral("echo_cancellation");
const QString kAutoGainControl = QStringLiteral("auto_gain_control");

// Device ids come from the engine's own lists; anything longer is not one.
constexpr qsizetype kMaxDeviceIdLength = 1024;

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> readDevice(const QJsonValue &value)
{
    if (absent(value))
        return std::nullopt;
    // The length counts UTF-16 units: 1024 pass, 1025 do not. An empty string passes as a device
    // id and is not the same as an absent one.
    if (!value.isString() || value.toString().size() > kMaxDeviceIdLength)
        throw FormatError(QStringLiteral("Invalid audio device"));
    return value.toString();
}

double readVolume(const QJsonValue &value)
{
    if (absent(value))
        return 1.0;
    const double volume = value.toDouble();
    if (!value.isDouble() || !std::isfinite(volume) || volume < 0.0 || volume > 1.0)
        throw FormatError(QStringLiteral("Invalid audio volume"));
    return volume;
}

bool readSwitch(const QJsonValue &value)
{
    if (absent(value))
        return true;
    if (!value.isBool())
        throw FormatError(QStringLiteral("Invalid audio processing flag"));
    return value.toBool();
}

QJsonValue deviceValue(const std::optional<QString> &device)
{
    // Writes an explicit null for "no device", which readDevice turns back into nullopt.
    return device ? QJsonValue(*device) : QJsonValue(QJsonValue::Null);
}

} // namespace

AudioPreferences::AudioPreferences(std::optional<QString> inputDevice, std::optional<QString> outputDevice,
                                   double microphoneVolume, double outputVolume, bool noiseSuppression,
                                   bool echoCancellation, bool autoGainControl)
    : m_inputDevice(std::move(inputDevice)), m_outputDevice(std::move(outputDevice)),
      m_microphoneVolume(microphoneVolume), m_outputVolume(outputVolume), m_noiseSuppression(noiseSuppression),
      m_echoCancellation(echoCancellation), m_autoGainControl(autoGainControl)
{
}

AudioPreferences AudioPreferences::fromJson(const QJsonObject &json)
{
    // One statement per member keeps the checks in key order.
    auto inputDevice = readDevice(json.value(kInputDevice));
    auto outputDevice = readDevice(json.value(kOutputDevice));
    const double microphoneVolume = readVolume(json.value(kMicrophoneVolume));
    const double outputVolume = readVolume(json.value(kOutputVolume));
    const bool noiseSuppression = readSwitch(json.value(kNoiseSuppression));
    const bool echoCancellation = readSwitch(json.value(kEchoCancellation));
    const bool autoGainControl = readSwitch(json.value(kAutoGainControl));
    return AudioPreferences(std::move(inputDevice), std::move(outputDevice), microphoneVolume, outputVolume,
                            noiseSuppression, echoCancellation, autoGainControl);
}

QJsonObject AudioPreferences::toJson() const
{
    // Values go out unchecked, so a record built with volume 1.5 is caught only when fromJson
    // reads it again.
    return QJsonObject{
        {kInputDevice, deviceValue(m_inputDevice)},
        {kOutputDevice, deviceValue(m_outputDevice)},
        {kMicrophoneVolume, m_microphoneVolume},
        {kOutputVolume, m_outputVolume},
        {kNoiseSuppression, m_noiseSuppression},
        {kEchoCancellation, m_echoCancellation},
        {kAutoGainControl, m_autoGainControl},
    };
}

QByteArray AudioPreferences::toJsonText() const
{
    // The volumes need addDouble: add() would write 1.0 as 1.
    return OrderedJson()
        .add(kInputDevice, deviceValue(m_inputDevice))
        .add(kOutputDevice, deviceValue(m_outputDevice))
        .addDouble(kMicrophoneVolume, m_microphoneVolume)
        .addDouble(kOutputVolume, m_outputVolume)
        .add(kNoiseSuppression, m_noiseSuppression)
        .add(kEchoCancellation, m_echoCancellation)
        .add(kAutoGainControl, m_autoGainControl)
        .toJson();
}
