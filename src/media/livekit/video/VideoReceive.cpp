#include "video/VideoReceive.h"

#include "rtc/GstUtil.h"
#include "video/RemoteVideoTrack.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QCoreApplication>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <mutex>

namespace media::lk {

namespace {

bool installed(const char *factory)
{
    GstElementFactory *found = gst_element_factory_find(factory);
    if (found)
        gst_object_unref(found);
    return found != nullptr;
}

// The first installed H.264 decoder, or null.
const char *h264Decoder()
{
    for (const char *name : {"avdec_h264", "openh264dec"}) {
        if (installed(name))
            return name;
    }
    return nullptr;
}

bool canDecodeVp8()
{
    return installed("rtpvp8depay") && installed("vp8dec");
}

bool canDecodeH264()
{
    return installed("rtph264depay") && installed("h264parse") && h264Decoder();
}

bool canShow()
{
    return installed("valve") && installed("videoconvert") && installed("appsink");
}

// The encoding name of an RTP video pad, upper case, or empty.
QByteArray encodingOf(GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    QByteArray name;
    if (caps && !gst_caps_is_empty(caps)) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        if (qstrcmp(gst_structure_get_string(s, "media"), "video") == 0)
            name = QByteArray(gst_structure_get_string(s, "encoding-name")).toUpper();
    }
    if (caps)
        gst_caps_unref(caps);
    return name;
}

// depayloader (and parser) and decoder for a pad's `encoding`; empty when
// it cannot be decoded here.
QList<GstElement *> makeDecoder(const QByteArray &encoding)
{
    if (encoding == "VP8" && canDecodeVp8()) {
        GstElement *depay = makeElement("rtpvp8depay");
        // After a gap (or the valve opening) only a keyframe decodes; ask
        // the sender for one instead of waiting for the next.
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        return {depay, makeElement("vp8dec")};
    }
    if (encoding == "H264" && canDecodeH264()) {
        GstElement *depay = makeElement("rtph264depay");
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(depay), "request-keyframe"))
            g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        return {depay, makeElement("h264parse"), makeElement(h264Decoder())};
    }
    return {};
}

// valve (closed) → `decode` → I420 → appsink, not yet in a bin.
QList<GstElement *> makeChain(const QList<GstElement *> &decode)
{
    GstElement *valve = makeElement("valve");
    g_object_set(valve, "drop", TRUE, nullptr);
    GstElement *convert = makeElement("videoconvert");
    GstElement *format = makeElement("capsfilter");
    GstCaps *i420 = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(format, "caps", i420, nullptr);
    gst_caps_unref(i420);
    GstElement *sink = makeElement("appsink");
    // The newest picture only, shown at once: no clock, no preroll (the
    // branch joins a running pipeline).
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);

    QList<GstElement *> chain{valve};
    chain += decode;
    chain += {convert, format, sink};
    return chain;
}

// Adds `chain` to `bin` and links it in order; false once a link fails
// (the rest are left unlinked).
bool addAndLink(GstElement *bin, const QList<GstElement *> &chain)
{
    for (GstElement *e : std::as_const(chain))
        gst_bin_add(GST_BIN(bin), e);
    bool linked = true;
    for (int i = 0; i + 1 < chain.size(); ++i)
        linked = linked && gst_element_link(chain.at(i), chain.at(i + 1));
    return linked;
}

} // namespace

// WebRTC's VP8 and H.264 are BT.601 whatever the decoder's caps say, and
// Qt 6.4 gets BT.709's matrix wrong (QTBUG-108083): always tag BT.601.
QVideoFrame toVideoFrame(GstBuffer *buffer, GstCaps *caps)
{
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return {};
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ))
        return {};
    QVideoFrameFormat format(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)),
                             QVideoFrameFormat::Format_YUV420P);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (frame.map(QVideoFrame::WriteOnly)) {
        // Qt aligns its rows differently from GStreamer: row by row.
        for (int plane = 0; plane < 3; ++plane) {
            const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
            const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
            uchar *to = frame.bits(plane);
            const int toStride = frame.bytesPerLine(plane);
            const int rowBytes = qMin(GST_VIDEO_FRAME_COMP_WIDTH(&mapped, plane), qMin(fromStride, toStride));
            const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, plane);
            for (int row = 0; row < rows; ++row)
                std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(rowBytes));
        }
        frame.unmap();
    } else {
        frame = {};
    }
    gst_video_frame_unmap(&mapped);
    return frame;
}

QByteArray videoCodecPreferences()
{
    QByteArray caps = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000";
    // The server forwards H.264 only in the profile it was published in:
    // constrained baseline first, which WebRTC senders publish.
    if (initGStreamer() && canDecodeH264())
        caps += ";application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
                "packetization-mode=(string)1,profile-level-id=(string)42e01f"
                ";application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,packetization-mode=(string)1"
                ";application/x-rtp,media=video,encoding-name=H264,clock-rate=90000";
    return caps;
}

// Only the newest picture waits for the UI thread: a busy UI skips
// pictures instead of queueing them.
struct VideoReceiver::Shared {
    std::mutex mutex;
    QVideoFrame latest;
    bool posted = false;
    QPointer<LkRemoteVideoTrack> target;
    std::shared_ptr<VideoCounters> counters;

    void countPacket(guint n)
    {
        std::lock_guard lock(mutex);
        if (counters)
            counters->packets += n;
    }

    void deliver(const QVideoFrame &frame, const std::shared_ptr<Shared> &self)
    {
        {
            std::lock_guard lock(mutex);
            if (counters)
                ++counters->frames;
            latest = frame;
            if (posted)
                return;
            posted = true;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                QVideoFrame frame;
                QPointer<LkRemoteVideoTrack> target;
                {
                    std::lock_guard lock(self->mutex);
                    frame = std::exchange(self->latest, QVideoFrame());
                    self->posted = false;
                    target = self->target;
                }
                if (target && frame.isValid())
                    target->present(frame);
            },
            Qt::QueuedConnection);
    }
};

std::unique_ptr<VideoReceiver> VideoReceiver::create(GstElement *pipeline, GstPad *pad)
{
    if (!initGStreamer() || !canShow())
        return nullptr;
    const QList<GstElement *> decode = makeDecoder(encodingOf(pad));
    if (decode.isEmpty())
        return nullptr;

    std::unique_ptr<VideoReceiver> receiver(new VideoReceiver);
    receiver->m_pipeline = pipeline;
    receiver->m_shared = std::make_shared<Shared>();
    receiver->m_branch = gst_bin_new(nullptr);
    const QList<GstElement *> chain = makeChain(decode);
    receiver->m_valve = chain.first();
    const bool linked = addAndLink(receiver->m_branch, chain);
    receiver->addCountedSinkPad();
    receiver->deliverPictures(chain.last());
    if (!receiver->attach(pad, linked))
        return nullptr;
    return receiver;
}

void VideoReceiver::addCountedSinkPad()
{
    GstPad *valveSink = gst_element_get_static_pad(m_valve, "sink");
    gst_element_add_pad(m_branch, gst_ghost_pad_new("sink", valveSink));
    // Counted before the valve: what the server still sends us.
    gst_pad_add_probe(
        valveSink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            const guint n = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                : 1;
            static_cast<std::shared_ptr<Shared> *>(data)->get()->countPacket(n);
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<Shared>(m_shared),
        [](gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); });
    gst_object_unref(valveSink);
}

void VideoReceiver::deliverPictures(GstElement *sink)
{
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        const QVideoFrame frame = toVideoFrame(gst_sample_get_buffer(sample), gst_sample_get_caps(sample));
        gst_sample_unref(sample);
        const auto &shared = *static_cast<std::shared_ptr<Shared> *>(data);
        if (frame.isValid())
            shared->deliver(frame, shared);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(m_shared),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); });
}

bool VideoReceiver::attach(GstPad *pad, bool linked)
{
    gst_bin_add(GST_BIN(m_pipeline), m_branch);
    m_source = static_cast<GstPad *>(gst_object_ref(pad));
    if (!linked)
        return false; // the destructor takes the branch out again
    gst_element_sync_state_with_parent(m_branch);
    GstPad *branchSink = gst_element_get_static_pad(m_branch, "sink");
    const GstPadLinkReturn result = gst_pad_link(pad, branchSink);
    gst_object_unref(branchSink);
    return result == GST_PAD_LINK_OK;
}

VideoReceiver::~VideoReceiver()
{
    if (m_shared) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->target = nullptr;
        m_shared->counters.reset();
    }
    if (!m_branch)
        return;
    // Cut from webrtcbin first, so no thread is inside the branch when it
    // stops.
    GstPad *branchSink = gst_element_get_static_pad(m_branch, "sink");
    if (GstPad *peer = gst_pad_get_peer(branchSink)) {
        gst_pad_unlink(peer, branchSink);
        gst_object_unref(peer);
    }
    gst_object_unref(branchSink);
    gst_element_set_state(m_branch, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_branch);
    if (m_source)
        gst_object_unref(m_source);
}

void VideoReceiver::setTarget(LkRemoteVideoTrack *target)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->target = target;
    m_shared->counters = target ? target->counters() : nullptr;
}

void VideoReceiver::setDecoding(bool decoding)
{
    if (decoding == m_decoding)
        return;
    m_decoding = decoding;
    g_object_set(m_valve, "drop", gboolean(!decoding), nullptr);
    if (!decoding)
        return;
    // Ask for a keyframe at once: what was dropped meanwhile is no
    // reference for anything that follows.
    GstPad *valveSink = gst_element_get_static_pad(m_valve, "sink");
    gst_pad_push_event(valveSink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(valveSink);
}

} // namespace media::lk
