#pragma once

namespace media::lk {
struct CaptureSettings;
}

// How far the app's voice processing, set up as `capture` asks, moves the
// start of a tone, sample by sample: sound is fed as fast as it goes, so
// only the processing's own delay is left. Milliseconds; negative if the
// tone never came out.
double processingDelayMs(const media::lk::CaptureSettings &capture);
