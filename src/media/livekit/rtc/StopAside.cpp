#include "rtc/StopAside.h"

#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace media::lk {

namespace {

struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

} // namespace

void stopAside(GstElement *bin, std::initializer_list<GstElement *> elements, std::chrono::milliseconds patience)
{
    std::vector<GstElement *> held;
    for (GstElement *element : elements) {
        if (!element)
            continue;
        // Kept from the bin's own state changes, and out of it: removing
        // unlinks the pads, which waits for no streaming thread.
        gst_object_ref(element);
        gst_element_set_locked_state(element, TRUE);
        if (GST_OBJECT_PARENT(element) == GST_OBJECT(bin))
            gst_bin_remove(GST_BIN(bin), element);
        held.push_back(element);
    }
    if (held.empty())
        return;
    auto done = std::make_shared<Done>();
    std::thread([held, done] {
        for (GstElement *element : held) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    }).detach();
    // A healthy device stops within milliseconds, and then nothing of it
    // outlives the call (PulseAudio's stream is closed when we return).
    std::unique_lock lock(done->mutex);
    done->changed.wait_for(lock, patience, [&] { return done->done; });
}

} // namespace media::lk
