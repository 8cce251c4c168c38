#include "audio/OnsetTrace.h"

#include "rtc/GstUtil.h"

namespace media::lk {

namespace {

// Quiet this long before a loud buffer makes it an onset.
constexpr gint64 kPauseUs = 300000;
constexpr int kLoudPeak = 1600; // of 32767
// Opus in a pause (DTX) sends a few bytes every 400 ms at most; speech at
// our rates takes 40 bytes or more a frame.
constexpr gsize kLoudPayload = 30;

struct Watch {
    std::shared_ptr<OnsetTrace::Times> times;
    int point;
    bool packets;
    gint64 lastLoudUs = 0; // only the pad's streaming thread touches it
};

// RTP's fixed header, its contributing sources and its extension come
// before the payload (RFC 3550, 5.1 and 5.3.1).
bool loudPacket(const GstMapInfo &map)
{
    if (map.size < 12)
        return false;
    gsize header = 12 + 4 * gsize(map.data[0] & 0x0f);
    if ((map.data[0] & 0x10) && map.size >= header + 4)
        header += 4 + 4 * ((gsize(map.data[header + 2]) << 8) | map.data[header + 3]);
    return map.size > header + kLoudPayload;
}

GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *watch = static_cast<Watch *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const bool loud = watch->packets ? loudPacket(map) : anySampleAbove(map, kLoudPeak);
    gst_buffer_unmap(buffer, &map);
    if (loud) {
        const gint64 now = g_get_monotonic_time();
        if (now - watch->lastLoudUs > kPauseUs) {
            const unsigned slot = watch->times->next[watch->point]++ % OnsetTrace::kKept;
            watch->times->at[watch->point][slot] = double(now) / 1e6;
        }
        watch->lastLoudUs = now;
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

OnsetTrace::OnsetTrace() : m_times(std::make_shared<Times>()) {}

void OnsetTrace::watchSound(GstPad *pad, Point point)
{
    watch(pad, point, false);
}

void OnsetTrace::watchPackets(GstPad *pad, Point point)
{
    watch(pad, point, true);
}

void OnsetTrace::watch(GstPad *pad, Point point, bool packets)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, new Watch{m_times, int(point), packets},
                      [](gpointer data) { delete static_cast<Watch *>(data); });
}

std::optional<double> OnsetTrace::firstAfter(Point point, double since) const
{
    std::optional<double> first;
    for (const std::atomic<double> &slot : m_times->at[int(point)]) {
        const double at = slot;
        if (at > 0 && at >= since && (!first || at < *first))
            first = at;
    }
    return first;
}

} // namespace media::lk
