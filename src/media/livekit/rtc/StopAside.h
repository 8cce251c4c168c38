#pragma once

#include <chrono>
#include <initializer_list>

typedef struct _GstElement GstElement;

namespace media::lk {

// Takes `elements` out of `bin` and stops them on a thread of their own,
// waiting for that at most `patience`. A sound device whose server died or
// stopped answering can hold its state change, and the streaming thread
// inside it, for half a minute or for good; the caller, and the state
// changes of the rest of the pipeline, must not wait with it. Give the
// elements downstream first: each is stopped in turn, so a device stopped
// first releases the thread that feeds it.
void stopAside(GstElement *bin, std::initializer_list<GstElement *> elements,
               std::chrono::milliseconds patience = std::chrono::seconds(1));

} // namespace media::lk
