/*
 * Starts GStreamer on first use and creates elements by factory name, reporting failure as null or
 * as an exception.
 */
#include "rtc/GstUtil.h"

#include "api/Failures.h"

#include <mutex>

namespace media::lk {

bool initGStreamer()
{
    static std::once_flag once;
    static bool ok = false;
    // Concurrent first callers wait here for one result; a failure is remembered and not retried.
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    return ok;
}

GstElement *makeElement(const char *factory, const char *name)
{
    return initGStreamer() ? gst_element_factory_make(factory, name) : nullptr;
}

GstElement *need(const char *factory, const char *name)
{
    GstElement *element = makeElement(factory, name);
    if (!element)
        throw StateError(QStringLiteral("Бракує компонента GStreamer «%1».").arg(QLatin1String(factory)));
    return element;
}

} // namespace media::lk
