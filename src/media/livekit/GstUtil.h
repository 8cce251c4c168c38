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
