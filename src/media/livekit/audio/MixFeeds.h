#pragma once

// The two ends of the mix that run on GStreamer's threads: the output's
// source, and each received stream's end.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <QtGlobal>

#include <memory>

namespace media::lk {

class MixPacing;
class PlayoutMixer;

// The output's source: each time the device has room, the next 10 ms of
// the mix. Runs on the source's own thread, which the device holds while
// it is full.
struct OutputFeed {
    std::shared_ptr<PlayoutMixer> mixer;
    GstClockTime next = GST_CLOCK_TIME_NONE;
    std::shared_ptr<MixPacing> pacing;

    // Just before the device has room again (see MixPacing).
    void waitForRoom();
    // appsrc's need-data; `data` is the feed.
    static void needData(GstAppSrc *source, guint, gpointer data);
};

// A received stream's end: its decoded sound goes to the mixer on its own
// streaming thread, without a hand-over.
struct StreamFeed {
    std::shared_ptr<PlayoutMixer> mixer;
    quint64 stream = 0;
    GstClockTime end = GST_CLOCK_TIME_NONE; // of the last buffer

    // appsink's new-sample; `data` is the feed.
    static GstFlowReturn newSample(GstAppSink *sink, gpointer data);
};

} // namespace media::lk
