// Test cameras for the video tests: a GStreamer device provider whose
// devices the program finds through its own device-monitor path, like real
// cameras (GST_PLUGIN_PATH points here during the tests).
//
//   qmtestcam:bars     SMPTE colour bars, live, any raw mode up to 1080p30
//   qmtestcam:moving   the bars scrolling sideways, for encoder figures
//   qmtestcam:busy     opens, then fails before its first frame, as a camera
//                      that another program holds
//   qmtestcam:missing  listed, but its device node is gone when opened
//
// Any camera can be pulled out on command: setting the provider's "unplug"
// property to a device path makes each capture of that device opened so far
// report a read error at its next frame, as V4L2 does for a device that went
// away; a capture opened afterwards works again, as after plugging it back.
//   GstDeviceProvider *p = gst_device_provider_factory_get_by_name("qmtestcamprovider");
//   g_object_set(p, "unplug", "qmtestcam:bars", nullptr);
// GST_PLUGIN_DEFINE names the package the plugin belongs to.
#define PACKAGE "quillmere"
#include <gst/gst.h>

#include <map>
#include <mutex>
#include <string>

namespace {

enum class Behaviour { Bars, Moving, Busy, Missing };

// How often each device path has been pulled out; a capture remembers the
// count it was opened at. Read from the streaming threads.
std::mutex unplugsLock;
std::map<std::string, guint> unplugs;

guint unplugsOf(const std::string &path)
{
    std::lock_guard lock(unplugsLock);
    const auto found = unplugs.find(path);
    return found == unplugs.end() ? 0 : found->second;
}

struct TestCamera {
    GstDevice parent;
    Behaviour behaviour;
    const char *path; // static text
};
struct TestCameraClass {
    GstDeviceClass parent_class;
};

struct TestCameraProvider {
    GstDeviceProvider parent;
};
struct TestCameraProviderClass {
    GstDeviceProviderClass parent_class;
};

GType test_camera_get_type();
G_DEFINE_TYPE(TestCamera, test_camera, GST_TYPE_DEVICE)
GType test_camera_provider_get_type();
G_DEFINE_TYPE(TestCameraProvider, test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

void postReadError(GstElement *element, const char *message)
{
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, message);
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, "test camera"));
    g_error_free(error);
}

struct Failing {
    GstElement *element; // not a reference: the probe goes with the element
    std::string path;
    guint unplugsAtOpen;
    bool busy;
    bool failed = false;
};

// Lets frames through until the device is busy or pulled out, then reports a
// read error once and drops everything after it, as V4L2 does for a device
// that went away.
GstPadProbeReturn failWhenGone(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto *failing = static_cast<Failing *>(data);
    if (!failing->busy && !failing->failed && unplugsOf(failing->path) == failing->unplugsAtOpen)
        return GST_PAD_PROBE_OK;
    if (!failing->failed) {
        failing->failed = true;
        postReadError(failing->element, "Could not read from resource.");
    }
    return GST_PAD_PROBE_DROP;
}

GstElement *test_camera_create_element(GstDevice *device, const gchar *name)
{
    auto *camera = reinterpret_cast<TestCamera *>(device);
    if (camera->behaviour == Behaviour::Missing) {
        GstElement *source = gst_element_factory_make("v4l2src", name);
        if (source)
            g_object_set(source, "device", "/dev/qmtestcam-gone", nullptr);
        return source;
    }
    GstElement *source = gst_element_factory_make("videotestsrc", name);
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", "smpte");
    if (camera->behaviour == Behaviour::Moving)
        g_object_set(source, "horizontal-speed", 4, nullptr);
    auto *failing = new Failing{source, camera->path, unplugsOf(camera->path), camera->behaviour == Behaviour::Busy};
    GstPad *pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, failWhenGone, failing,
                      [](gpointer data) { delete static_cast<Failing *>(data); });
    gst_object_unref(pad);
    return source;
}

void test_camera_class_init(TestCameraClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = test_camera_create_element;
}

void test_camera_init(TestCamera *) {}

GstDevice *makeCamera(const char *label, const char *path, Behaviour behaviour)
{
    GstCaps *caps = gst_caps_from_string("video/x-raw, format=(string){ I420, YUY2, NV12 }, width=(int)[ 160, 1920 ], "
                                         "height=(int)[ 120, 1080 ], framerate=(fraction)[ 1/1, 30/1 ]");
    GstStructure *properties = gst_structure_new("qmtestcam-proplist", "device.api", G_TYPE_STRING, "qmtestcam",
                                                 "device.path", G_TYPE_STRING, path, nullptr);
    auto *camera = static_cast<TestCamera *>(g_object_new(test_camera_get_type(), "display-name", label,
                                                          "device-class", "Video/Source", "caps", caps,
                                                          "properties", properties, nullptr));
    camera->behaviour = behaviour;
    camera->path = path;
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return GST_DEVICE(camera);
}

GList *test_camera_provider_probe(GstDeviceProvider *)
{
    GList *devices = nullptr;
    devices = g_list_append(devices, makeCamera("Тестова камера (смуги)", "qmtestcam:bars", Behaviour::Bars));
    devices = g_list_append(devices, makeCamera("Тестова камера (рух)", "qmtestcam:moving", Behaviour::Moving));
    devices = g_list_append(devices, makeCamera("Тестова камера (зайнята)", "qmtestcam:busy", Behaviour::Busy));
    devices = g_list_append(devices, makeCamera("Тестова камера (зникла)", "qmtestcam:missing", Behaviour::Missing));
    return devices;
}

enum { PROP_0, PROP_UNPLUG };

void test_camera_provider_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    if (id != PROP_UNPLUG) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    if (const char *path = g_value_get_string(value)) {
        std::lock_guard lock(unplugsLock);
        ++unplugs[path];
    }
}

void test_camera_provider_class_init(TestCameraProviderClass *klass)
{
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = test_camera_provider_set_property;
    g_object_class_install_property(
        object, PROP_UNPLUG,
        g_param_spec_string("unplug", "Unplug", "Pulls out the captures of this device path opened so far", nullptr,
                            GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
    GstDeviceProviderClass *provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = test_camera_provider_probe;
    gst_device_provider_class_set_static_metadata(provider, "Quillmere test cameras", "Video/Source",
                                                  "Cameras with known pictures and faults for tests", "Quillmere");
}

void test_camera_provider_init(TestCameraProvider *) {}

gboolean plugin_init(GstPlugin *plugin)
{
    // The monitor ignores providers of rank NONE.
    return gst_device_provider_register(plugin, "qmtestcamprovider", GST_RANK_PRIMARY,
                                        test_camera_provider_get_type());
}

} // namespace

// GStreamer looks the plugin up by its C name.
extern "C" {
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qmtestcam, "Quillmere test cameras", plugin_init, "0.1",
                  "LGPL", "quillmere", "https://example.invalid")
}
