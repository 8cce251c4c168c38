#pragma once

// How far voice processing (webrtcdsp, as the app sets it up: gain control
// and the high-pass filter on, the echo canceller and noise suppressor as
// asked) moves the start of a tone, sample by sample: sound is fed as fast
// as it goes, so only the processing's own delay is left. Milliseconds;
// negative if the tone never came out.
double processingDelayMs(bool echoCancel = true, bool noiseSuppression = true);
