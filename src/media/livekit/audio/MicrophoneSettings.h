#pragma once

#include <QString>

#include <optional>

namespace media::lk {

// How the microphone is captured and cleaned up.
struct CaptureSettings {
    std::optional<QString> deviceId; // none: the system's default
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool operator==(const CaptureSettings &) const = default;
};

// How the microphone's sound is encoded.
struct EncodeSettings {
    int bitrate = 32000; // bit/s
    bool dtx = true;
};

} // namespace media::lk
