#pragma once

#include <QString>

typedef struct _GstElement GstElement;

namespace media::lk {

struct CaptureSettings;

// What the microphone's sound must be before voice processing.
constexpr const char *voiceProcessingCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// The microphone's voice processing (echo canceller, noise suppressor, gain
// control, high-pass filter, as `capture` asks) as a bin: voiceProcessingCaps
// in, whatever a device's period, and the same out, 10 ms at a time. The
// echo canceller reads the webrtcechoprobe named `probeName`. Throws a
// StateError when GStreamer lacks an element.
GstElement *makeVoiceProcessing(const QString &probeName, const CaptureSettings &capture);

} // namespace media::lk
