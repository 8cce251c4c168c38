#include "video/VideoSend.h"

#include "rtc/GstUtil.h"
#include "rtc/RoomPipeline.h"
#include "video/VideoReceive.h"

#include "api/Failures.h"

#include <QPointer>

#include <mutex>

#include <gst/video/video.h>

namespace media::lk {

namespace {

constexpr const char *senderPrefix = "quillmere-video-";

QString buildFailure()
{
    return QStringLiteral("Не вдалося підготувати відео для надсилання.");
}

// videorate, capsfilter and queue: the announced size and rate, never late.
void setPacing(GstElement *rate, GstElement *caps, GstElement *queue, const VideoFormat &format)
{
    // A steady rate: LiveKit's stream tracker calls a silent camera layer
    // stopped. A source that stalls (a camera restarted after a mute) is not
    // made up for with a burst of copies.
    g_object_set(rate, "max-duplication-time", guint64(GST_SECOND), nullptr);
    const QByteArray normalised = QByteArrayLiteral("video/x-raw,format=I420,pixel-aspect-ratio=1/1,colorimetry=bt601")
        + ",width=" + QByteArray::number(format.width) + ",height=" + QByteArray::number(format.height)
        + ",framerate=" + QByteArray::number(format.frameRate) + "/1";
    GstCaps *normalisedCaps = gst_caps_from_string(normalised.constData());
    g_object_set(caps, "caps", normalisedCaps, nullptr);
    gst_caps_unref(normalisedCaps);
    // Capture never waits for the encoder: a late frame is dropped, not
    // queued up as delay.
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
}

void setEncoding(GstElement *encoder, GstElement *payloader, const VideoFormat &format,
                 const VideoEncodeSettings &encode, quint32 ssrc)
{
    // Real time: libvpx's default deadline falls behind at 720p30 on two
    // cores, and a second thread costs more than it gains there.
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", -6, "threads", 1, "target-bitrate",
                 encode.bitrate > 0 ? encode.bitrate : 1'700'000, "lag-in-frames", 0, "keyframe-max-dist",
                 qMax(1, format.frameRate) * 10, "buffer-size", 1000, "buffer-initial-size", 500,
                 "buffer-optimal-size", 600, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
    if (encode.screenContent)
        g_object_set(encoder, "static-threshold", 100, nullptr);
    g_object_set(payloader, "pt", 96u, "ssrc", guint(ssrc), nullptr);
    gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
}

} // namespace

struct VideoSender::Preview {
    std::atomic<bool> wanted{false};
    std::mutex mutex;
    QVideoFrame latest;
    bool posted = false;
};

struct VideoSender::Elements {
    GstElement *convert = nullptr, *scale = nullptr, *rate = nullptr, *caps = nullptr, *queue = nullptr,
               *payloader = nullptr;
};

VideoSender::VideoSender(GstElement *pipeline, GstElement *source, const VideoFormat &format,
                         const VideoEncodeSettings &encode, quint32 ssrc, GstPad *sink, QObject *parent)
    : QObject(parent), m_pipeline(pipeline), m_source(source), m_format(format), m_preview(std::make_shared<Preview>())
{
    static std::atomic<int> counter{0};
    m_name = QLatin1String(senderPrefix) + QString::number(counter++);
    gst_object_ref_sink(m_source);

    const Elements elements = needElements();
    setPacing(elements.rate, elements.caps, elements.queue, format);
    setEncoding(m_encoder, elements.payloader, format, encode, ssrc);
    const bool linked = assemble(elements);
    shiftSourceTime();
    watchCaptured(elements.queue);
    countEncoded(elements.payloader);
    joinPipeline(sink, linked);
}

// No destructor runs for a constructor that throws: what was made so far,
// and the source, are freed here.
VideoSender::Elements VideoSender::needElements()
{
    Elements e;
    try {
        e.convert = need("videoconvert");
        e.scale = need("videoscale");
        e.rate = need("videorate");
        e.caps = need("capsfilter");
        e.queue = need("queue");
        m_valve = need("valve");
        m_encoder = need("vp8enc");
        e.payloader = need("rtpvp8pay");
    } catch (...) {
        for (GstElement *element : {e.convert, e.scale, e.rate, e.caps, e.queue, m_valve, m_encoder, e.payloader}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        gst_object_unref(m_source);
        throw;
    }
    return e;
}

// Puts the branch in its bin, behind a "src" ghost pad; whether it linked.
bool VideoSender::assemble(const Elements &e)
{
    m_bin = gst_bin_new(m_name.toUtf8().constData());
    gst_bin_add_many(GST_BIN(m_bin), m_source, e.convert, e.scale, e.rate, e.caps, e.queue, m_valve, m_encoder,
                     e.payloader, nullptr);
    gst_object_unref(m_source); // the bin holds it now
    const bool linked = gst_element_link_many(m_source, e.convert, e.scale, e.rate, e.caps, e.queue, m_valve,
                                              m_encoder, e.payloader, nullptr);
    GstPad *payloaderSource = gst_element_get_static_pad(e.payloader, "src");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("src", payloaderSource));
    gst_object_unref(payloaderSource);
    return linked;
}

void VideoSender::shiftSourceTime()
{
    // A restarted source counts its time from its own start again (and
    // test sources from zero): shifted onto the pipeline's running time, the
    // stream's timestamps go on rising, which the encoder and the receivers
    // need. See startSource.
    GstPad *sourcePad = gst_element_get_static_pad(m_source, "src");
    gst_pad_add_probe(
        sourcePad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!GST_BUFFER_PTS_IS_VALID(buffer))
                return GST_PAD_PROBE_DROP; // cannot be placed in time
            const auto offset = GstClockTime(static_cast<std::shared_ptr<std::atomic<qint64>> *>(data)->get()->load());
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_PTS(buffer) += offset;
            if (GST_BUFFER_DTS_IS_VALID(buffer))
                GST_BUFFER_DTS(buffer) += offset;
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<std::atomic<qint64>>(m_timeOffset),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(data); });
    gst_object_unref(sourcePad);
}

void VideoSender::watchCaptured(GstElement *queue)
{
    // Counts frames, tells the first one after a (re)start and hands out
    // the preview.
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    struct Probe {
        QPointer<VideoSender> guard;
        std::shared_ptr<std::atomic<quint64>> frames;
        std::shared_ptr<std::atomic<bool>> awaiting;
        std::shared_ptr<Preview> preview;
    };
    gst_pad_add_probe(
        queueSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            auto *probe = static_cast<Probe *>(data);
            ++*probe->frames;
            if (probe->awaiting->exchange(false))
                onUiThread(probe->guard, [guard = probe->guard] { emit guard->sourceStarted(); });
            if (probe->preview->wanted.load()) {
                GstCaps *caps = gst_pad_get_current_caps(pad);
                const QVideoFrame frame = caps ? toVideoFrame(GST_PAD_PROBE_INFO_BUFFER(info), caps) : QVideoFrame();
                if (caps)
                    gst_caps_unref(caps);
                Preview &preview = *probe->preview;
                std::lock_guard lock(preview.mutex);
                preview.latest = frame;
                if (frame.isValid() && !std::exchange(preview.posted, true)) {
                    onUiThread(probe->guard, [guard = probe->guard, shared = probe->preview] {
                        QVideoFrame latest;
                        {
                            std::lock_guard lock(shared->mutex);
                            latest = std::exchange(shared->latest, QVideoFrame());
                            shared->posted = false;
                        }
                        if (latest.isValid() && shared->wanted.load())
                            emit guard->previewFrame(latest);
                    });
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new Probe{this, m_frames, m_awaitingFrame, m_preview}, [](gpointer data) { delete static_cast<Probe *>(data); });
    gst_object_unref(queueSink);
}

void VideoSender::countEncoded(GstElement *payloader)
{
    GstPad *payloaderSink = gst_element_get_static_pad(payloader, "sink");
    gst_pad_add_probe(
        payloaderSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            ++*static_cast<std::shared_ptr<std::atomic<quint64>> *>(data)->get();
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<std::atomic<quint64>>(m_encoded),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<quint64>> *>(data); });
    gst_object_unref(payloaderSink);
}

// Adds the bin to the pipeline, links it to webrtcbin's `sink` and starts
// all but the source; throws (the bin taken out again) when it cannot.
void VideoSender::joinPipeline(GstPad *sink, bool linked)
{
    gst_bin_add(GST_BIN(m_pipeline), m_bin);
    GstPad *binSource = gst_element_get_static_pad(m_bin, "src");
    const bool toWebrtc = linked && gst_pad_link(binSource, sink) == GST_PAD_LINK_OK;
    gst_object_unref(binSource);
    m_sink = static_cast<GstPad *>(gst_object_ref(sink));
    if (!toWebrtc) {
        gst_bin_remove(GST_BIN(m_pipeline), m_bin);
        gst_object_unref(m_sink);
        throw StateError(buildFailure());
    }
    // The source follows on its own (startSource), so that a device which
    // refuses is told apart from the rest of the branch.
    gst_element_set_locked_state(m_source, TRUE);
    if (!gst_element_sync_state_with_parent(m_bin)) {
        gst_element_set_state(m_bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), m_bin);
        gst_object_unref(m_sink);
        throw StateError(buildFailure());
    }
}

VideoSender::~VideoSender()
{
    GstPad *binSource = gst_element_get_static_pad(m_bin, "src");
    if (GstPad *peer = gst_pad_get_peer(binSource)) {
        gst_pad_unlink(binSource, peer);
        gst_object_unref(peer);
    }
    gst_object_unref(binSource);
    // The source first, and left out of the bin's own change: a stopped
    // camera would otherwise be opened again on the way down (NULL to
    // PAUSED), and one that refuses would stop the rest of the branch from
    // stopping.
    gst_element_set_locked_state(m_source, TRUE);
    gst_element_set_state(m_source, GST_STATE_NULL);
    gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_bin);
    gst_object_unref(m_sink);
}

void VideoSender::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    g_object_set(m_valve, "drop", gboolean(paused), nullptr);
    // Receivers have lost the picture's state meanwhile.
    if (!paused)
        gst_element_send_event(m_encoder, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void VideoSender::setPreviewing(bool previewing)
{
    m_preview->wanted.store(previewing);
}

void VideoSender::stopSource()
{
    if (!m_sourceRunning)
        return;
    m_sourceRunning = false;
    m_awaitingFrame->store(false);
    gst_element_set_locked_state(m_source, TRUE);
    gst_element_set_state(m_source, GST_STATE_NULL);
}

bool VideoSender::startSource()
{
    if (m_sourceRunning)
        return true;
    m_awaitingFrame->store(true);
    // The source's time starts now, on the pipeline's clock; its buffers are
    // moved by the running time the pipeline has reached (see the probe).
    if (GstClock *clock = gst_element_get_clock(m_bin)) {
        const GstClockTime now = gst_clock_get_time(clock);
        gst_element_set_clock(m_source, clock);
        gst_element_set_base_time(m_source, now);
        m_timeOffset->store(qint64(now - gst_element_get_base_time(m_bin)));
        gst_object_unref(clock);
    }
    gst_element_set_locked_state(m_source, FALSE);
    // A device that cannot be opened fails here; one that opens but cannot
    // deliver (busy, unplugged) posts an error on the bus instead.
    if (!gst_element_sync_state_with_parent(m_source)) {
        m_awaitingFrame->store(false);
        gst_element_set_locked_state(m_source, TRUE);
        gst_element_set_state(m_source, GST_STATE_NULL);
        return false;
    }
    m_sourceRunning = true;
    return true;
}

QString VideoSender::senderIn(const QStringList &owners)
{
    return RoomPipeline::ownerNamed(owners, senderPrefix);
}

} // namespace media::lk
