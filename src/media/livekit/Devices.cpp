/*
 * Finds sound inputs or outputs by running a GStreamer device monitor just long enough to take its
 * list. Both public functions go through one listing helper, which hands them a reference to each
 * device that they must drop. One returns plain descriptions; the other lists afresh and turns the
 * device with the given id, or the default one, into an element, so an id must come out the same
 * on each listing.
 */
#include "Devices.h"

#include "GstUtil.h"

namespace media::lk {

namespace {

// Empty when the structure is null, lacks the field or holds another type, so callers can try one
// key after the next.
QString property(const GstStructure *properties, const char *name)
{
    return properties && gst_structure_has_field_typed(properties, name, G_TYPE_STRING)
        ? qstr(gst_structure_get_string(properties, name))
        : QString();
}

// The first non-empty candidate wins, with the display name as the last resort. The class is asked
// about the property beforehand because g_object_get warns about one that does not exist.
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
        gboolean isDefault = FALSE;
        // Without the field the flag keeps its initial value.
        if (properties && gst_structure_get_boolean(properties, "is-default", &isDefault))
            info.isDefault = isDefault;
        if (properties)
            gst_structure_free(properties);
        devices.append({info, device});
    }
    // Frees only the list's nodes; the device references have passed to the returned entries.
    g_list_free(found);
    gst_device_monitor_stop(monitor);
    gst_object_unref(monitor);
    return devices;
}

} // namespace

QList<DeviceInfo> listAudioDevices(bool inputs)
{
    QList<DeviceInfo> infos;
    for (const Listed &listed : listDevices(inputs)) {
        infos.append(listed.info);
        gst_object_unref(listed.device);
    }
    return infos;
}

// An id that is not listed gives null rather than another device. Without an id the first device
// marked default is taken, and failing that an automatic element, unless listedOnly forbids it.
GstElement *audioDeviceElement(bool input, const std::optional<QString> &id, bool listedOnly)
{
    GstElement *element = nullptr;
    for (const Listed &listed : listDevices(input)) {
        const bool wanted = id ? listed.info.id == *id : listed.info.isDefault;
        if (!element && wanted)
            element = gst_device_create_element(listed.device, nullptr);
        // The loop runs on after a match because every entry's reference has to be dropped.
        gst_object_unref(listed.device);
    }
    if (!element && !id && !listedOnly)
        element = makeElement(input ? "autoaudiosrc" : "autoaudiosink");
    return element;
}

} // namespace media::lk
