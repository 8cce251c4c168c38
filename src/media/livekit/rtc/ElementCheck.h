#pragma once

#include <QStringList>

namespace media::lk {

// The GStreamer elements a voice call needs, by factory name.
QStringList voiceElements();

// Those of `names` that are not installed (also when GStreamer itself
// cannot start: then all of them).
QStringList missingElements(const QStringList &names);

// Throws StateError naming what is missing, before anything is connected.
void requireElements(const QStringList &names);

} // namespace media::lk
