/*
 * Turns a video source element into a bin with a fixed output: convert, scale, set the rate, then
 * a caps filter that pins format, size and frame rate. The size is worked out once from the
 * source's size, before the elements are built, and goes into the caps. The source works inside
 * the bin until end() sends it end-of-stream, and the destructor gives up this object's reference
 * to the bin.
 */
#include "ScreenCapture.h"

#include "api/Failures.h"

#include <gst/gst.h>

namespace {

GstElement *make(const char *factory)
{
    return gst_element_factory_make(factory, nullptr);
}

} // namespace

QSize ScreenCapture::outputSizeFor(QSize sourceSize)
{
    if (sourceSize.isEmpty())
        return kMaxSize;
    QSize size = sourceSize;
    // 3440x1440 is too wide, so it scales to 1920x803 and the rounding below makes that 1920x802.
    // A 1366x768 source passes unchanged.
    if (size.width() > kMaxSize.width() || size.height() > kMaxSize.height())
        size = sourceSize.scaled(kMaxSize, Qt::KeepAspectRatio);
    // I420 and VP8 want even sizes.
    return {qMax(2, size.width() & ~1), qMax(2, size.height() & ~1)};
}

ScreenCapture::ScreenCapture(GstElement *source, QSize sourceSize, bool fixRate, QObject *parent)
    : QObject(parent), m_source(source), m_outputSize(outputSizeFor(sourceSize))
{
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *format = make("capsfilter");
    if (!convert || !scale || !rate || !format) {
        // No bin owns the elements yet. Sinking the floating reference and dropping it frees each
        // one, the source included, so a caller must not release the source after this throws.
        for (GstElement *element : {source, convert, scale, rate, format})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        throw StateError(QStringLiteral("Для трансляції екрана бракує GStreamer-елементів з gstreamer1.0-plugins-base."));
    }
    m_bin = gst_bin_new(nullptr);
    gst_object_ref_sink(m_bin);
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                        m_outputSize.width(), "height", G_TYPE_INT, m_outputSize.height(),
                                        "framerate", GST_TYPE_FRACTION, kFramesPerSecond, 1, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // The bin takes the elements over, which keeps m_source valid as long as m_bin. Linking comes
    // after, since linked elements need a common parent.
    gst_bin_add_many(GST_BIN(m_bin), source, convert, scale, rate, format, nullptr);

    if (fixRate) {
        // These sources grab a picture per buffer, so asking for 15/s keeps
        // them from grabbing (and locking the X server) more often.
        GstElement *sourceRate = make("capsfilter");
        GstCaps *rateCaps = gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, kFramesPerSecond, 1,
                                                nullptr);
        g_object_set(sourceRate, "caps", rateCaps, nullptr);
        gst_caps_unref(rateCaps);
        gst_bin_add(GST_BIN(m_bin), sourceRate);
        gst_element_link(source, sourceRate);
        gst_element_link(sourceRate, convert);
    } else {
        gst_element_link(source, convert);
    }
    gst_element_link_many(convert, scale, rate, format, nullptr);

    GstPad *out = gst_element_get_static_pad(format, "src");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
}

ScreenCapture::~ScreenCapture()
{
    gst_object_unref(m_bin);
}

void ScreenCapture::end(const QString &notice)
{
    if (m_ended)
        return;
    // Set before the event and the signal, so a slot that calls end() again returns at once.
    m_ended = true;
    // A base source takes end-of-stream from the application and pushes it
    // from its own streaming thread after the buffer it is making.
    gst_element_send_event(m_source, gst_event_new_eos());
    emit ended(notice);
}
