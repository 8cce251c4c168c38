#include "video/Cameras.h"

#include "rtc/GstUtil.h"

#include "api/Failures.h"
#include "media/MediaRoom.h"

#include <algorithm>

namespace media::lk {

namespace {

QString property(const GstStructure *properties, const char *name)
{
    return properties && gst_structure_has_field_typed(properties, name, G_TYPE_STRING)
        ? qstr(gst_structure_get_string(properties, name))
        : QString();
}

struct Listed {
    CameraInfo info;
    QString api;
    GstPtr<GstDevice> device;
};

std::vector<Listed> listDevices()
{
    std::vector<Listed> devices;
    if (!initGStreamer())
        return devices;
    GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    // Probes once; no hot-plug watch is needed for a listing.
    GList *found = gst_device_monitor_get_devices(monitor.get());
    for (GList *item = found; item; item = item->next) {
        GstPtr<GstDevice> device(static_cast<GstDevice *>(item->data));
        GstStructure *properties = gst_device_get_properties(device.get());
        Listed listed;
        listed.api = property(properties, "device.api");
        for (const char *key : {"device.path", "object.path", "object.serial"}) {
            if (listed.info.id.isEmpty())
                listed.info.id = property(properties, key);
        }
        gchar *label = gst_device_get_display_name(device.get());
        listed.info.label = qstr(label);
        g_free(label);
        if (listed.info.id.isEmpty())
            listed.info.id = listed.info.label;
        if (properties)
            gst_structure_free(properties);
        listed.device = std::move(device);
        devices.push_back(std::move(listed));
    }
    g_list_free(found);
#ifdef Q_OS_WIN
    // Kernel streaming and Media Foundation list the same cameras; we
    // capture through Media Foundation (mfvideosrc). Untried on Windows.
    if (std::any_of(devices.begin(), devices.end(), [](const Listed &l) { return l.api == u"mediafoundation"; }))
        std::erase_if(devices, [](const Listed &l) { return l.api != u"mediafoundation"; });
#endif
    // The monitor's order follows device enumeration, which may change from
    // run to run; the default camera should not.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Listed &a, const Listed &b) { return a.info.id < b.info.id; });
    return devices;
}

// The device's mode closest to what we send: raw at the exact size and rate,
// else MJPEG at it (USB 2 cameras offer 720p30 only so), else raw at the
// size at any rate. None: let the device choose.
GstCaps *pinnedMode(GstDevice *device, const VideoFormat &format, bool *jpeg)
{
    GstCaps *offered = gst_device_get_caps(device);
    if (!offered)
        return nullptr;
    const QByteArray size = QByteArray("width=") + QByteArray::number(format.width) + ",height="
        + QByteArray::number(format.height);
    const QByteArray rate = ",framerate=" + QByteArray::number(format.frameRate) + "/1";
    const struct {
        QByteArray caps;
        bool jpeg;
    } wanted[] = {
        {"video/x-raw," + size + rate, false},
        {"image/jpeg," + size + rate, true},
        {"video/x-raw," + size, false},
    };
    for (const auto &w : wanted) {
        GstCaps *candidate = gst_caps_from_string(w.caps.constData());
        GstCaps *common = gst_caps_intersect(candidate, offered);
        gst_caps_unref(candidate);
        if (!gst_caps_is_empty(common)) {
            gst_caps_unref(offered);
            *jpeg = w.jpeg;
            return common;
        }
        gst_caps_unref(common);
    }
    gst_caps_unref(offered);
    return nullptr;
}

} // namespace

QList<CameraInfo> listCameras()
{
    QList<CameraInfo> cameras;
    for (const Listed &listed : listDevices())
        cameras.append(listed.info);
    return cameras;
}

GstElement *cameraElement(const std::optional<QString> &id, const VideoFormat &format)
{
    std::vector<Listed> devices = listDevices();
    if (devices.empty())
        throw StateError(QStringLiteral("Камеру не знайдено. Під’єднай камеру й спробуй ще раз."));
    const auto chosen = id ? std::find_if(devices.begin(), devices.end(),
                                          [&](const Listed &l) { return l.info.id == *id || l.info.label == *id; })
                           : devices.begin();
    if (chosen == devices.end())
        throw StateError(QStringLiteral("Обрана камера недоступна. Під’єднай її або вибери іншу."));

    // Through the device, never from its path: PipeWire's cameras need
    // pipewiresrc with its own target, Windows' a device path of its own.
    GstElement *device = gst_device_create_element(chosen->device.get(), nullptr);
    if (!device)
        throw StateError(QStringLiteral("Не вдалося відкрити камеру «%1».").arg(chosen->info.label));
    GstElement *bin = gst_bin_new(nullptr);
    gst_bin_add(GST_BIN(bin), device);
    GstElement *last = device;
    bool jpeg = false;
    if (GstCaps *mode = pinnedMode(chosen->device.get(), format, &jpeg)) {
        GstElement *filter = makeElement("capsfilter");
        g_object_set(filter, "caps", mode, nullptr);
        gst_caps_unref(mode);
        GstElement *decoder = jpeg ? makeElement("jpegdec") : nullptr;
        if (filter && (!jpeg || decoder)) {
            gst_bin_add(GST_BIN(bin), filter);
            gst_element_link(last, filter);
            last = filter;
            if (decoder) {
                gst_bin_add(GST_BIN(bin), decoder);
                gst_element_link(last, decoder);
                last = decoder;
            }
        } else {
            // Without a JPEG decoder the device's raw modes still work.
            if (filter)
                gst_object_unref(gst_object_ref_sink(filter));
            if (decoder)
                gst_object_unref(gst_object_ref_sink(decoder));
        }
    }
    GstPad *source = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", source));
    gst_object_unref(source);
    return bin;
}

} // namespace media::lk
