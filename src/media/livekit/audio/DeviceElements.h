#pragma once

// How the sound's device elements are set up and named: what the room's
// sound and the microphone check share.

#include <QString>
#include <QStringList>

typedef struct _GstElement GstElement;

namespace media::lk {

QString inputMissingText();
QString outputMissingText();

// `caps` parsed and set on a capsfilter.
void setCaps(GstElement *capsfilter, const char *caps);
bool hasProperty(void *object, const char *name);

// An output device element set up for voice (see the .cpp).
void configureOutput(GstElement *sink);
// A capture device element set up for voice (see the .cpp).
void configureCapture(GstElement *source);

// Names `element` as a sound device of ours and returns it: an error from
// inside it (RoomPipeline::error) is then told apart by isSoundDevice.
GstElement *nameAsDevice(GstElement *element);
bool isSoundDevice(const QStringList &owners);

} // namespace media::lk
