#pragma once

#include <QList>
#include <QString>

#include <optional>

typedef struct _GstElement GstElement;

namespace media::lk {

struct DeviceInfo {
    QString id;      // stable across listings: PulseAudio's name, PipeWire's node, WASAPI's id
    QString label;
    QString groupId; // the hardware it belongs to, when the system says
    bool input = true;
    bool isDefault = false;
};

// The audio inputs (without PulseAudio's monitors of outputs) or outputs,
// as GStreamer's device monitor sees them now. Both functions here throw
// StateError when the sound server does not answer within a few seconds.
QList<DeviceInfo> listAudioDevices(bool inputs);

// A capture (input) or playback element for the device with `id`, or for
// the system's default with none. Null when that device is not present.
// `listedOnly`: no system default stand-in (autoaudiosink) when the sound
// server lists no default device, as while it restarts: the stand-in would
// pick another backend and keep playing into it for the rest of the call.
GstElement *audioDeviceElement(bool input, const std::optional<QString> &id, bool listedOnly = false);

} // namespace media::lk
