#pragma once

// Small helpers for the engine's own sources; GStreamer never reaches a
// header outside this folder.

#include <gst/gst.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

namespace media::lk {

// Initialises GStreamer once per process; false if it cannot be.
bool initGStreamer();

struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
template<typename T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// A new element, or null when the factory is not installed.
GstElement *makeElement(const char *factory, const char *name = nullptr);
// The same, throwing a StateError that names the missing element.
GstElement *need(const char *factory, const char *name = nullptr);

// `element` itself, or the first element inside it (when it is a bin), for
// which `matches` holds; a new reference, or null.
// Whether any 16-bit sample of a mapped buffer is louder than `peak` (of
// 32767).
inline bool anySampleAbove(const GstMapInfo &map, int peak)
{
    const auto *samples = reinterpret_cast<const gint16 *>(map.data);
    for (gsize i = 0; i < map.size / sizeof(gint16); ++i) {
        if (samples[i] > peak || samples[i] < -peak)
            return true;
    }
    return false;
}

template<typename Match>
GstElement *findElement(GstElement *element, Match &&matches)
{
    if (!element)
        return nullptr;
    if (matches(element))
        return GST_ELEMENT(gst_object_ref(element));
    if (!GST_IS_BIN(element))
        return nullptr;
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *inner = GST_ELEMENT(g_value_get_object(&item));
        if (matches(inner))
            found = GST_ELEMENT(gst_object_ref(inner));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Runs `f` on the UI thread, unless `guard` is gone by then. GStreamer calls
// us on its own threads; nothing of ours is touched there. The call is
// posted to the application object, which outlives every guard, so a guard
// destroyed meanwhile is only ever checked on the UI thread.
template<typename T, typename F>
void onUiThread(const QPointer<T> &guard, F &&f)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, f = std::forward<F>(f)]() mutable {
            if (guard)
                f();
        },
        Qt::QueuedConnection);
}

inline QString qstr(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace media::lk
