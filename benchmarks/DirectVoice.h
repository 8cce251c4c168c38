#pragma once

// One app's share of a two-person call done with the least machinery: its
// own PulseAudio streams on one client thread, voice processing, Opus and
// the send inside the capture callback, a receiving thread that decodes,
// and the mix fed to the echo canceller inside the playback callback. No
// GStreamer. Sends to a peer over UDP loopback and receives what the peer
// sends (a second copy, with the other microphone). What this costs is about the least an app built that way could
// cost on this machine; the audio floor benchmark compares it with the
// GStreamer elements the app uses.
struct DirectVoiceOptions {
    bool voiceWork = true; // false: the two devices alone (reads dropped, silence written)
    int opusComplexity = 10;
    int seconds = 40;
    const char *microphone = "mic";
    const char *speakers = "speakers";
    unsigned short receivePort = 0; // on 127.0.0.1
    unsigned short sendPort = 0;
};

// Runs until the time is up; 0 on success, otherwise what failed is printed.
int runDirectVoice(const DirectVoiceOptions &options);
