#include "audio/DeviceElements.h"

#include "rtc/GstUtil.h"
#include "rtc/RoomPipeline.h"

#include <atomic>
#include <string>

namespace media::lk {

QString inputMissingText()
{
    return QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій.");
}

QString outputMissingText()
{
    return QStringLiteral("Обрані навушники або динаміки недоступні. Вибери інший пристрій.");
}

void setCaps(GstElement *capsfilter, const char *caps)
{
    GstCaps *parsed = gst_caps_from_string(caps);
    g_object_set(capsfilter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
}

bool hasProperty(void *object, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// The device paces the mix itself: it asks for sound when it has room. A
// sink that synchronised to the pipeline's clock as well would fight the
// device's own: on a busy machine its skew corrections cut audible holes
// into the sound. Not waiting for preroll also lets a sink join a running
// pipeline.
void configureOutput(GstElement *sink)
{
    if (hasProperty(sink, "sync"))
        g_object_set(sink, "sync", FALSE, nullptr);
    if (hasProperty(sink, "async"))
        g_object_set(sink, "async", FALSE, nullptr);
    if (GST_IS_BIN(sink))
        g_object_set(sink, "async-handling", TRUE, nullptr);
    // Voice wants a short device buffer: the default 200 ms is heard as
    // delay in every reply. 30 ms still rides out a busy machine; at 20 ms
    // the device ran dry several times as often there (each time a hole).
    if (hasProperty(sink, "buffer-time"))
        g_object_set(sink, "buffer-time", gint64(30000), "latency-time", gint64(10000), nullptr);
    if (hasProperty(sink, "low-latency")) // WASAPI (untried)
        g_object_set(sink, "low-latency", TRUE, nullptr);
}

// The microphone hands over 5 ms at a time. Voice processing takes 10 ms
// frames, and a frame is whole once its last piece has come: with pieces
// of 10 ms that do not line up with the frames, that is a period later
// (the sound server's blocks set where they fall). Shorter pieces took
// 5-8 ms off every reply, for 100 more wake-ups a second.
void configureCapture(GstElement *source)
{
    if (hasProperty(source, "latency-time"))
        g_object_set(source, "latency-time", gint64(5000), nullptr);
    if (hasProperty(source, "low-latency")) // WASAPI (untried)
        g_object_set(source, "low-latency", TRUE, nullptr);
}

// Sound devices (the output, the microphone's capture) are named by this
// prefix: an error from one of them means the sound server or the device
// went away, which the room tells the user about.
constexpr const char *devicePrefix = "quillmere-sound-device-";

GstElement *nameAsDevice(GstElement *element)
{
    static std::atomic<quint64> devices{0};
    if (element)
        gst_object_set_name(GST_OBJECT(element), (devicePrefix + std::to_string(++devices)).c_str());
    return element;
}

bool isSoundDevice(const QStringList &owners)
{
    return !RoomPipeline::ownerNamed(owners, devicePrefix).isEmpty();
}

} // namespace media::lk
