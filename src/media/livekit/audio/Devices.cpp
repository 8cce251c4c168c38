/*
 * Lists the system's sound devices with GStreamer's device monitor and makes elements for the
 * chosen one. Both public functions go through askSoundServer, which runs listDevices on a
 * separate thread and waits for a limited time. Nothing is kept between calls, so each one sees
 * the devices as they are then. Every listed device carries a reference that moves with the list,
 * from the listing thread to the asker, and whoever ends up with the list has to release it.
 */
#include "audio/Devices.h"

#include "rtc/GstUtil.h"

#include "api/Failures.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace media::lk {

namespace {

// Missing properties, a missing field and a field that is not a string all give an empty string,
// so callers can try one key after another.
QString property(const GstStructure *properties, const char *name)
{
    return properties && gst_structure_has_field_typed(properties, name, G_TYPE_STRING)
        ? qstr(gst_structure_get_string(properties, name))
        : QString();
}

// The first name that is not empty wins, so the order of the attempts is part of the id:
// audioDeviceElement compares ids for equality, and another order would stop ids handed out
// earlier from matching. A device without internal-name that has node.name "mic" and device.id "7"
// gets "mic".
QString deviceId(GstDevice *device, const GstStructure *properties)
{
    // PulseAudio's own name for the sink or source.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
        gchar *name = nullptr;
        g_object_get(device, "internal-name", &name, nullptr);
        const QString id = qstr(name);
        g_free(name);
        if (!id.isEmpty())
            return id;
    }
    for (const char *key : {"node.name", "device.strid", "device.id", "object.path"}) {
        const QString id = property(properties, key);
        if (!id.isEmpty())
            return id;
    }
    gchar *name = gst_device_get_display_name(device);
    const QString id = qstr(name);
    g_free(name);
    return id;
}

// Copying a Listed takes no further reference, so each device is to be released once per listing,
// not once per copy.
struct Listed {
    DeviceInfo info;
    GstDevice *device; // a reference
};

QList<Listed> listDevices(bool inputs)
{
    QList<Listed> devices;
    if (!initGStreamer())
        return devices;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    GstCaps *caps = gst_caps_new_empty_simple("audio/x-raw");
    gst_device_monitor_add_filter(monitor, inputs ? "Audio/Source" : "Audio/Sink", caps);
    gst_caps_unref(caps);
    if (!gst_device_monitor_start(monitor)) {
        gst_object_unref(monitor);
        return devices;
    }
    GList *found = gst_device_monitor_get_devices(monitor);
    for (GList *item = found; item; item = item->next) {
        auto *device = static_cast<GstDevice *>(item->data);
        GstStructure *properties = gst_device_get_properties(device);
        // An output's monitor is no microphone.
        if (property(properties, "device.class") == u"monitor") {
            // The properties are a copy that belongs to us, and may be null; this early way out
            // has to free them just as the normal one does.
            if (properties)
                gst_structure_free(properties);
            gst_object_unref(device);
            continue;
        }
        DeviceInfo info;
        info.input = inputs;
        info.id = deviceId(device, properties);
        gchar *label = gst_device_get_display_name(device);
        info.label = qstr(label);
        g_free(label);
        for (const char *key : {"device.bus_path", "sysfs.path", "device.bus-path"}) {
            if (info.groupId.isEmpty())
                info.groupId = property(properties, key);
        }
        // Stays false when the system does not say which device is the default.
        gboolean isDefault = FALSE;
        if (properties && gst_structure_get_boolean(properties, "is-default", &isDefault))
            info.isDefault = isDefault;
        if (properties)
            gst_structure_free(properties);
        devices.append({info, device});
    }
    // Frees the list's nodes only: each device's reference has gone into `devices` or was dropped
    // with a skipped monitor.
    g_list_free(found);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    return devices;
}

void release(const QList<Listed> &devices)
{
    for (const Listed &listed : devices)
        gst_object_unref(listed.device);
}

// A sound server that runs normally answers within milliseconds, even on a
// busy machine.
constexpr std::chrono::seconds kAnswerDeadline{3};

// The listing asks the sound server, and one that stopped answering (a
// frozen PulseAudio) holds the device monitor for half a minute and more,
// and with it whoever asked: the window, or a join. So the listing runs on
// a thread of its own, and the asker gives up at the deadline; a listing
// that finishes after that frees what it found.
QList<Listed> askSoundServer(bool inputs)
{
    if (!initGStreamer())
        return {};
    // Shared by the asker and the listing thread, and freed by whichever finishes last. The lock
    // covers both `devices` and `abandoned`, so a listing is either taken by the asker or released
    // by the thread, not both.
    struct Answer {
        std::mutex lock;
        std::condition_variable done;
        std::optional<QList<Listed>> devices;
        bool abandoned = false;
    };
    auto answer = std::make_shared<Answer>();
    std::thread([answer, inputs] {
        QList<Listed> devices = listDevices(inputs);
        std::lock_guard guard(answer->lock);
        if (answer->abandoned) {
            release(devices);
            return;
        }
        answer->devices = std::move(devices);
        answer->done.notify_all();
    }).detach();
    std::unique_lock guard(answer->lock);
    // The condition is tested before the first wait too, so an answer that came before we got the
    // lock is not missed. An answer after 2.9 s is returned; one after 3.1 s finds `abandoned` set
    // and frees its devices.
    if (!answer->done.wait_for(guard, kAnswerDeadline, [&] { return answer->devices.has_value(); })) {
        answer->abandoned = true;
        throw StateError(QStringLiteral("Звукова система не відповідає. Перевір звук у системі й спробуй ще раз."));
    }
    return std::move(*answer->devices);
}

} // namespace

QList<DeviceInfo> listAudioDevices(bool inputs)
{
    QList<DeviceInfo> infos;
    for (const Listed &listed : askSoundServer(inputs)) {
        infos.append(listed.info);
        gst_object_unref(listed.device);
    }
    return infos;
}

GstElement *audioDeviceElement(bool input, const std::optional<QString> &id, bool listedOnly)
{
    GstElement *element = nullptr;
    for (const Listed &listed : askSoundServer(input)) {
        const bool wanted = id ? listed.info.id == *id : listed.info.isDefault;
        // The first match is taken, but the loop runs on, since every listed device still has a
        // reference to drop.
        if (!element && wanted)
            element = gst_device_create_element(listed.device, nullptr);
        gst_object_unref(listed.device);
    }
    // Only a request for the default may fall back to an automatic element. A device asked for by
    // id that is not there gives null, so the caller can report it missing.
    if (!element && !id && !listedOnly)
        element = makeElement(input ? "autoaudiosrc" : "autoaudiosink");
    return element;
}

} // namespace media::lk
