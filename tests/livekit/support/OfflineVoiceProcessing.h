#pragma once

#include <QtGlobal>

#include <vector>

namespace media::lk {
struct CaptureSettings;
}

// The app's voice processing outside a call, fed as fast as it goes; the
// echo canceller's probe hears silence from the speakers.
struct OfflineProcessed {
    bool ran = false;         // false: the pipeline could not be made
    std::vector<qint16> heard; // what came out, in order
    bool wholeFrames = true;   // every buffer out was 10 ms
};

// `pieces`: the microphone's mono 48 kHz sound as a device hands it over,
// a buffer each.
OfflineProcessed processOffline(const media::lk::CaptureSettings &capture, const std::vector<std::vector<qint16>> &pieces);
