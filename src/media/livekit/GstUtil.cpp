/*
 * Starts GStreamer at most once per process and remembers the result, so a failed start is not
 * retried and makeElement returns null.
 */
#include "GstUtil.h"

#include <mutex>

namespace media::lk {

bool initGStreamer()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    return ok;
}

GstElement *makeElement(const char *factory, const char *name)
{
    return initGStreamer() ? gst_element_factory_make(factory, name) : nullptr;
}

} // namespace media::lk
