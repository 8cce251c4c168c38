#pragma once

#include <QList>
#include <QString>

#include <optional>

typedef struct _GstElement GstElement;

namespace media {
struct VideoFormat;
}

namespace media::lk {

struct CameraInfo {
    QString id;    // stable across listings: the device path, or PipeWire's object path
    QString label; // as the system names it
};

// The cameras GStreamer's device monitor sees now, the program's default
// (the first) first.
QList<CameraInfo> listCameras();

// A source bin for the camera with `id` (none: the default), its capture
// mode pinned near `format` so that the device does not settle on a small
// or slow mode that later scaling would hide. Throws StateError with a text
// for the user when there is no such camera.
GstElement *cameraElement(const std::optional<QString> &id, const VideoFormat &format);

} // namespace media::lk
