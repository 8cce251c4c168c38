#include "rtc/RoomPipeline.h"

#include "rtc/GstUtil.h"

#include "api/Failures.h"

#include <atomic>
#include <mutex>

namespace media::lk {

namespace {

QStringList ownerNames(GstObject *source)
{
    QStringList names;
    GstObject *object = source ? GST_OBJECT(gst_object_ref(source)) : nullptr;
    while (object) {
        gchar *name = gst_object_get_name(object);
        names.append(qstr(name));
        g_free(name);
        GstObject *parent = gst_object_get_parent(object);
        gst_object_unref(object);
        object = parent;
    }
    return names;
}

} // namespace

struct RoomPipeline::Bus {
    QPointer<RoomPipeline> guard;
    std::mutex lock; // the hook is set on the UI thread, read on streaming threads
    MessageHook hook;
};

RoomPipeline::RoomPipeline(QObject *parent) : QObject(parent), m_bus(std::make_shared<Bus>())
{
    if (!initGStreamer())
        throw StateError(QStringLiteral("Не вдалося підготувати звук для голосового зв’язку."));
    static std::atomic<int> counter{0};
    m_pipeline = gst_pipeline_new(QStringLiteral("quillmere-room-%1").arg(counter++).toUtf8().constData());
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);

    m_bus->guard = this;
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            Bus &state = **static_cast<std::shared_ptr<Bus> *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
                MessageHook hook;
                {
                    std::lock_guard held(state.lock);
                    hook = state.hook;
                }
                if (hook)
                    hook(message);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gchar *debug = nullptr;
                gst_message_parse_error(message, &error, &debug);
                const QString detail = QStringLiteral("%1: %2").arg(qstr(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                                                    qstr(error ? error->message : nullptr));
                g_clear_error(&error);
                g_free(debug);
                const QStringList owners = ownerNames(GST_MESSAGE_SRC(message));
                const QPointer<RoomPipeline> guard = state.guard;
                onUiThread(guard, [guard, owners, detail]() { emit guard->error(owners, detail); });
            }
            // A sync handler that drops a message must release it. Kept,
            // each message held its element, and so every call's pipeline
            // stayed in memory after the call.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new std::shared_ptr<Bus>(m_bus), [](gpointer data) { delete static_cast<std::shared_ptr<Bus> *>(data); });
    gst_object_unref(bus);
}

RoomPipeline::~RoomPipeline()
{
    // Stopped while the sync handler still drops every message: a message
    // left queued on the bus holds a reference to its element, and through
    // the bus the pipeline would hold itself.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
}

void RoomPipeline::setElementMessageHook(MessageHook hook)
{
    std::lock_guard held(m_bus->lock);
    m_bus->hook = std::move(hook);
}

QString RoomPipeline::ownerNamed(const QStringList &owners, const char *prefix)
{
    for (const QString &name : owners) {
        if (name.startsWith(QLatin1String(prefix)))
            return name;
    }
    return {};
}

} // namespace media::lk
