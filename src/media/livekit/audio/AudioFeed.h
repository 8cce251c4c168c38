#pragma once

#include <QtGlobal>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace media::lk {

// The sending half for audio that is not a microphone (the development
// server's radio): someone else's source, then volume and a music-minded
// Opus encoder into a webrtcbin sink pad.
struct AudioFeedBranch;

struct FeedEncoding {
    int bitrate = 96000; // bit/s
};

// Adds `source` (floating or owned; the branch takes it) to `pipeline` and
// links it through to `sink`. The source must give S16LE 48 kHz audio.
// Throws StateError when the branch cannot be built.
AudioFeedBranch *addFeedBranch(GstElement *pipeline, GstElement *source, const FeedEncoding &encoding, quint32 ssrc,
                               GstPad *sink);
void setFeedVolume(AudioFeedBranch *branch, double volume);
// The caller has released the webrtcbin pad first (see removeSender).
void removeFeedBranch(GstElement *pipeline, AudioFeedBranch *branch);

} // namespace media::lk
