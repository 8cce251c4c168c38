#include "audio/RoomAudio.h"
#include "audio/PlayoutMixer.h"
#include "audio/PlayoutTuner.h"

#include "audio/DeviceElements.h"
#include "audio/Devices.h"
#include "audio/OnsetTrace.h"
#include "audio/OutputBacklog.h"
#include "rtc/GstUtil.h"
#include "rtc/RoomPipeline.h"
#include "audio/MixFeeds.h"
#include "audio/MixPacing.h"
#include "rtc/StopAside.h"
#include "audio/VoiceProcessing.h"

#include "api/Failures.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

namespace media::lk {

namespace {

QString buildFailure()
{
    return QStringLiteral("Не вдалося підготувати звук для голосового зв’язку.");
}

// Level meters on received streams are named by this prefix and the
// stream's id, so their messages can be told from anything else's.
constexpr const char *heardPrefix = "quillmere-heard-";

// The loudest channel's RMS in a level message, or nothing if it is not one
// of our meters'.
std::optional<std::pair<quint64, double>> heardLevel(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level"))
        return std::nullopt;
    const QByteArray name(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
    if (!name.startsWith(heardPrefix))
        return std::nullopt;
    bool ok = false;
    const quint64 id = name.mid(int(qstrlen(heardPrefix))).toULongLong(&ok);
    const GValue *rms = gst_structure_get_value(s, "rms");
    if (!ok || !rms)
        return std::nullopt;
    double loudest = -200;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // the level element still posts a GValueArray
    if (G_VALUE_HOLDS(rms, G_TYPE_VALUE_ARRAY)) {
        const GValueArray *channels = static_cast<const GValueArray *>(g_value_get_boxed(rms));
        for (guint i = 0; channels && i < channels->n_values; ++i)
            loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(const_cast<GValueArray *>(channels), i)));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::make_pair(id, loudest);
}

constexpr const char *mixCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";

} // namespace

struct RoomAudio::RemoteAudio {
    quint64 id = 0;
    GstPad *source = nullptr; // webrtcbin's, a reference
    QList<GstElement *> elements;
    GstElement *volume = nullptr;
    quint64 stream = 0; // the mixer's; 0 for what we do not play
};

struct RoomAudio::Microphone {
    GstElement *capture = nullptr; // bin: device, conversion, webrtcdsp
    QList<GstElement *> encoder;   // volume, level, opusenc, payloader
    GstElement *volume = nullptr;
    GstPad *sink = nullptr;
    CaptureSettings settings;
    // The settings page's check, and its stream in the mix (0: none).
    std::unique_ptr<MicrophoneTap> check;
    CheckSettings checkSettings;
    quint64 checkStream = 0;
};

RoomAudio::RoomAudio(RoomPipeline &pipeline, std::optional<QString> outputDeviceId, bool listedDevicesOnly,
                     QObject *parent)
    : QObject(parent), m_pipeline(pipeline.element())
{
    // The output first: when its device is missing, or the sound server does
    // not answer, nothing has been added to the pipeline yet.
    m_output = outputDeviceId == QLatin1String(noOutput)
        ? makeElement("fakesink")
        : nameAsDevice(audioDeviceElement(false, outputDeviceId, listedDevicesOnly));
    if (!m_output)
        throw StateError(outputMissingText());
    configureOutput(m_output);
    static std::atomic<int> counter{0};
    m_probeName = QStringLiteral("quillmere-echo-probe-%1").arg(counter++);

    // Meter readings come on GStreamer's threads; only the figures cross over.
    pipeline.setElementMessageHook([guard = QPointer<RoomAudio>(this)](GstMessage *message) {
        if (const auto level = heardLevel(message))
            onUiThread(guard, [guard, level = *level]() { emit guard->heard(level.first, level.second); });
        else if (const auto checked = checkLevelOf(message))
            onUiThread(guard, [guard, c = *checked]() { emit guard->microphoneChecked(c.peakDb, c.decayDb); });
    });

    // Playback: the device takes the mix 10 ms at a time when it has room,
    // so one thread mixes, feeds the echo canceller's probe and plays.
    // The device plays what comes as it comes (no sync, for the shortest
    // path): its own pace is the pace. A stand-in without a device plays
    // in step with the clock instead.
    m_mixer = std::make_shared<PlayoutMixer>();
    m_mixer->setDelayMs(PlayoutTuner::initialJitterBufferMs());
    m_pacing = std::make_shared<MixPacing>();
    m_source = need("appsrc");
    GstCaps *format = gst_caps_from_string(mixCaps);
    g_object_set(m_source, "caps", format, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, nullptr);
    gst_caps_unref(format);
    GstAppSrcCallbacks feeding{};
    feeding.need_data = &OutputFeed::needData;
    gst_app_src_set_callbacks(GST_APP_SRC(m_source), &feeding, new OutputFeed{m_mixer, GST_CLOCK_TIME_NONE, m_pacing},
                              [](gpointer data) { delete static_cast<OutputFeed *>(data); });
    if (outputDeviceId == QLatin1String(noOutput))
        g_object_set(m_output, "sync", TRUE, nullptr);
    m_probe = need("webrtcechoprobe", m_probeName.toUtf8().constData());

    gst_bin_add_many(GST_BIN(m_pipeline), m_source, m_probe, m_output, nullptr);
    if (!gst_element_link_many(m_source, m_probe, m_output, nullptr)) {
        takeOut();
        throw StateError(buildFailure());
    }
    m_backlog = std::make_unique<OutputBacklog>(m_probe);
    m_backlog->setDevice(m_output);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        takeOut();
        throw StateError(outputMissingText());
    }
    m_playout = new PlayoutTuner(m_pipeline, m_mixer, this);
}

void RoomAudio::takeOut()
{
    for (GstElement *e : {m_output, m_probe, m_source}) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), e);
    }
}

RoomAudio::~RoomAudio()
{
    // The output device first, on its own: one whose server went away may
    // never finish stopping, and the thread inside it would hold the
    // source's stop, and so the whole pipeline's, with it.
    stopAside(m_pipeline, {m_output, m_probe, m_source});
}

bool RoomAudio::isSoundDevice(const QStringList &owners)
{
    return media::lk::isSoundDevice(owners);
}

void RoomAudio::setOutputDevice(std::optional<QString> id)
{
    GstElement *next = nameAsDevice(audioDeviceElement(false, id));
    if (!next)
        throw StateError(outputMissingText());
    configureOutput(next);

    // Hold the mixing thread while the sink is replaced, so no buffer is
    // inside the old sink when it stops.
    GstPad *probeSource = gst_element_get_static_pad(m_probe, "src");
    struct Swap {
        GstElement *pipeline, *probe, *old, *next;
        OutputBacklog *backlog;
    };
    auto *swap = new Swap{m_pipeline, m_probe, m_output, next, m_backlog.get()};
    m_output = next;
    gst_pad_add_probe(
        probeSource, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad *pad, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            auto *swap = static_cast<Swap *>(data);
            // Only this (the mixing) thread pushes into the sink, and it is
            // held here: the sink can be stopped and replaced from here.
            gst_element_unlink(swap->probe, swap->old);
            gst_element_set_state(swap->old, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(swap->pipeline), swap->old);
            gst_bin_add(GST_BIN(swap->pipeline), swap->next);
            gst_element_link(swap->probe, swap->next);
            swap->backlog->setDevice(swap->next);
            gst_element_sync_state_with_parent(swap->next);
            (void)pad;
            return GST_PAD_PROBE_REMOVE;
        },
        swap, [](gpointer data) { delete static_cast<Swap *>(data); });
    gst_object_unref(probeSource);
}

RoomAudio::RemoteAudio *RoomAudio::addRemoteAudio(GstPad *pad)
{
    auto audio = std::make_unique<RemoteAudio>();
    GstElement *depay = need("rtpopusdepay");
    GstElement *decoder = need("opusdec");
    // Concealment for lost packets instead of gaps.
    g_object_set(decoder, "plc", TRUE, nullptr);
    GstElement *convert = need("audioconvert");
    GstElement *resample = need("audioresample");
    // Who is speaking right now: the server announces only changes, so
    // someone already talking when we join would otherwise never show.
    static std::atomic<quint64> ids{0};
    audio->id = ++ids;
    GstElement *meter = need("level", (heardPrefix + std::to_string(audio->id)).c_str());
    g_object_set(meter, "post-messages", TRUE, "interval", guint64(100 * GST_MSECOND), nullptr);
    audio->volume = need("volume");
    GstElement *end = need("appsink");
    GstCaps *format = gst_caps_from_string(mixCaps);
    g_object_set(end, "caps", format, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(format);
    audio->stream = m_mixer->addStream();
    GstAppSinkCallbacks taking{};
    taking.new_sample = &StreamFeed::newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(end), &taking, new StreamFeed{m_mixer, audio->stream},
                               [](gpointer data) { delete static_cast<StreamFeed *>(data); });
    audio->elements = {depay, decoder, convert, resample, meter, audio->volume, end};
    for (GstElement *e : std::as_const(audio->elements))
        gst_bin_add(GST_BIN(m_pipeline), e);
    gst_element_link_many(depay, decoder, convert, resample, meter, audio->volume, end, nullptr);
    if (m_onsets) {
        GstPad *decoded = gst_element_get_static_pad(end, "sink");
        m_onsets->watchSound(decoded, OnsetTrace::Point::Decoded);
        gst_object_unref(decoded);
    }
    m_playout->watch();
    for (GstElement *e : std::as_const(audio->elements))
        gst_element_sync_state_with_parent(e);

    GstPad *depaySink = gst_element_get_static_pad(depay, "sink");
    if (m_onsets)
        m_onsets->watchPackets(depaySink, OnsetTrace::Point::Arrived);
    const GstPadLinkReturn linked = gst_pad_link(pad, depaySink);
    gst_object_unref(depaySink);
    audio->source = static_cast<GstPad *>(gst_object_ref(pad));
    RemoteAudio *handle = audio.release();
    if (linked != GST_PAD_LINK_OK) {
        removeRemoteAudio(handle);
        throw StateError(QStringLiteral("Не вдалося відтворити звук учасника."));
    }
    return handle;
}

void RoomAudio::removeRemoteAudio(RemoteAudio *audio)
{
    if (!audio)
        return;
    // Cut both ends before stopping: a thread inside the branch then meets
    // a flushing pad instead of waiting on a stopped element.
    GstPad *branchSink = gst_element_get_static_pad(audio->elements.first(), "sink");
    if (GstPad *peer = gst_pad_get_peer(branchSink)) {
        gst_pad_unlink(peer, branchSink);
        gst_object_unref(peer);
    }
    gst_object_unref(branchSink);
    for (GstElement *e : std::as_const(audio->elements)) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), e);
    }
    if (audio->stream)
        m_mixer->removeStream(audio->stream);
    gst_object_unref(audio->source);
    delete audio;
}

void RoomAudio::setVolume(RemoteAudio *audio, double volume)
{
    // In the mixer, which may amplify and limits the sum; the volume
    // element only mutes.
    if (audio->stream)
        m_mixer->setGain(audio->stream, qBound(0.0, volume, 2.0));
}

void RoomAudio::setMuted(RemoteAudio *audio, bool muted)
{
    if (audio->volume)
        g_object_set(audio->volume, "mute", gboolean(muted), nullptr);
}

RoomAudio::RemoteAudio *RoomAudio::discard(GstPad *pad)
{
    auto *audio = new RemoteAudio;
    GstElement *sink = need("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    audio->elements = {sink};
    gst_bin_add(GST_BIN(m_pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    audio->source = static_cast<GstPad *>(gst_object_ref(pad));
    return audio;
}

bool RoomAudio::isPlayable(const RemoteAudio *audio) const
{
    return audio && audio->volume;
}

quint64 RoomAudio::idOf(const RemoteAudio *audio)
{
    return audio ? audio->id : 0;
}

GstElement *RoomAudio::makeCapture(const CaptureSettings &capture)
{
    GstElement *source = audioDeviceElement(true, capture.deviceId);
    if (!source)
        throw StateError(inputMissingText());
    configureCapture(source);
    GstElement *bin = nameAsDevice(gst_bin_new(nullptr));
    GstElement *convert = need("audioconvert");
    GstElement *resample = need("audioresample");
    GstElement *caps = need("capsfilter");
    setCaps(caps, voiceProcessingCaps);
    GstElement *processing = makeVoiceProcessing(m_probeName, capture);
    if (m_onsets) { // in the format voice processing takes
        GstPad *captured = gst_element_get_static_pad(processing, "sink");
        m_onsets->watchSound(captured, OnsetTrace::Point::Captured);
        gst_object_unref(captured);
    }
    gst_bin_add_many(GST_BIN(bin), source, convert, resample, caps, processing, nullptr);
    gst_element_link_many(source, convert, resample, caps, processing, nullptr);
    GstPad *processed = gst_element_get_static_pad(processing, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", processed));
    gst_object_unref(processed);
    return bin;
}

RoomAudio::Microphone *RoomAudio::addMicrophone(const CaptureSettings &capture, const EncodeSettings &encode,
                                                        quint32 ssrc, GstPad *sink)
{
    auto microphone = std::make_unique<Microphone>();
    microphone->settings = capture;
    microphone->capture = makeCapture(capture);

    microphone->volume = need("volume");
    // RFC 6464 levels ride on every packet (see the transceiver's extmap).
    GstElement *level = need("level");
    g_object_set(level, "audio-level-meta", TRUE, "post-messages", FALSE, nullptr);
    GstElement *encoder = need("opusenc");
    g_object_set(encoder, "bitrate", encode.bitrate > 0 ? encode.bitrate : 32000, "inband-fec", TRUE, "dtx",
                 gboolean(encode.dtx), nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    gst_util_set_object_arg(G_OBJECT(encoder), "bitrate-type", "constrained-vbr");
    // A frame is sent only once it is full: 10 ms frames take 10 ms off
    // every reply, for a little more work per second on both ends.
    gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", "10");
    GstElement *payloader = need("rtpopuspay");
    g_object_set(payloader, "pt", 111u, "ssrc", guint(ssrc), nullptr);
    if (hasProperty(payloader, "dtx"))
        g_object_set(payloader, "dtx", gboolean(encode.dtx), nullptr);
    // No queue before webrtcbin: the capture thread sends each packet
    // itself, which spares a thread hand-off per packet (a wake-up, and
    // delay on a busy machine). Sending is a non-blocking socket write.
    microphone->encoder = {microphone->volume, level, encoder, payloader};

    gst_bin_add(GST_BIN(m_pipeline), microphone->capture);
    for (GstElement *e : std::as_const(microphone->encoder))
        gst_bin_add(GST_BIN(m_pipeline), e);
    const bool linked = gst_element_link_many(microphone->capture, microphone->volume, level, encoder, payloader, nullptr);
    GstPad *payloaderSource = gst_element_get_static_pad(payloader, "src");
    const bool toWebrtc = linked && gst_pad_link(payloaderSource, sink) == GST_PAD_LINK_OK;
    gst_object_unref(payloaderSource);
    microphone->sink = static_cast<GstPad *>(gst_object_ref(sink));
    Microphone *handle = microphone.release();
    if (!toWebrtc) {
        removeMicrophone(handle);
        throw StateError(QStringLiteral("Не вдалося підготувати мікрофон."));
    }
    if (m_onsets) {
        GstPad *processed = gst_element_get_static_pad(handle->volume, "sink");
        m_onsets->watchSound(processed, OnsetTrace::Point::Processed);
        gst_object_unref(processed);
        GstPad *sent = gst_element_get_static_pad(payloader, "src");
        m_onsets->watchPackets(sent, OnsetTrace::Point::Sent);
        gst_object_unref(sent);
    }
    for (GstElement *e : std::as_const(handle->encoder))
        gst_element_sync_state_with_parent(e);
    if (gst_element_sync_state_with_parent(handle->capture) == FALSE) {
        removeMicrophone(handle);
        throw StateError(inputMissingText());
    }
    return handle;
}

void RoomAudio::restartMicrophone(Microphone *microphone, const CaptureSettings &capture)
{
    GstElement *next = makeCapture(capture);
    // The old capture's own thread is the only one pushing into the
    // encoder; once it is out of the pipeline, nothing of it reaches the
    // encoder. Stopped aside: its device may be the one that went away.
    stopAside(m_pipeline, {microphone->capture});
    microphone->capture = next;
    microphone->settings = capture;
    gst_bin_add(GST_BIN(m_pipeline), next);
    gst_element_link(next, microphone->volume);
    if (!gst_element_sync_state_with_parent(next))
        throw StateError(inputMissingText());
}

void RoomAudio::setVolume(Microphone *microphone, double volume)
{
    g_object_set(microphone->volume, "volume", qBound(0.0, volume, 1.0), nullptr);
}

void RoomAudio::setMuted(Microphone *microphone, bool muted)
{
    // Silence keeps RTP flowing (cheaply, with DTX), so the server's
    // publication watchdog stays content.
    g_object_set(microphone->volume, "mute", gboolean(muted), nullptr);
}

void RoomAudio::removeMicrophone(Microphone *microphone)
{
    if (!microphone)
        return;
    checkMicrophone(microphone, std::nullopt);
    // The caller has released the webrtcbin pad already, so the capture's
    // thread is not held inside webrtcbin.
    GstPad *branchSource = gst_element_get_static_pad(microphone->encoder.last(), "src");
    if (GstPad *peer = gst_pad_get_peer(branchSource)) {
        gst_pad_unlink(branchSource, peer);
        gst_object_unref(peer);
    }
    gst_object_unref(branchSource);
    // The capture holds the device, which may no longer answer: stopped
    // aside. Its thread then no longer reaches the encoder.
    stopAside(m_pipeline, {microphone->capture});
    for (GstElement *e : std::as_const(microphone->encoder)) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), e);
    }
    gst_object_unref(microphone->sink);
    delete microphone;
}

CaptureSettings RoomAudio::captureSettings(const Microphone *microphone) const
{
    return microphone->settings;
}

void RoomAudio::checkMicrophone(Microphone *microphone, std::optional<CheckSettings> check)
{
    if (check && microphone->check && check->playback == microphone->checkSettings.playback) {
        setCheckVolume(microphone->check->chain(), check->volume);
        microphone->checkSettings = *check;
        return;
    }
    microphone->check.reset();
    if (microphone->checkStream)
        m_mixer->removeStream(std::exchange(microphone->checkStream, 0));
    if (!check)
        return;
    GstElement *end = nullptr;
    if (check->playback) {
        microphone->checkStream = m_mixer->addStream();
        end = makeMixInput(m_mixer, microphone->checkStream);
    }
    // The volume's input is the processed sound whichever capture is in
    // place: a restarted capture keeps the check.
    GstPad *processed = gst_element_get_static_pad(microphone->volume, "sink");
    microphone->check = std::make_unique<MicrophoneTap>(m_pipeline, processed, makeCheckChain(*check, end));
    gst_object_unref(processed);
    microphone->checkSettings = *check;
}


namespace {

// The first element of `bin` (or `bin` itself) that has `property`.
GstElement *withProperty(GstElement *bin, const char *property)
{
    return findElement(bin, [property](GstElement *element) { return hasProperty(element, property); });
}

double int64PropertyMs(GstElement *element, const char *property, double perUnitMs)
{
    gint64 value = 0;
    g_object_get(element, property, &value, nullptr);
    return double(value) * perUnitMs;
}

} // namespace

QList<QPair<QString, double>> RoomAudio::latencyBudget(const Microphone *microphone) const
{
    QList<QPair<QString, double>> budget;
    if (microphone) {
        if (GstElement *device = withProperty(microphone->capture, "latency-time")) {
            budget.append({QStringLiteral("capture period"), int64PropertyMs(device, "latency-time", 1e-3)});
            gst_object_unref(device);
        }
        budget.append({QStringLiteral("voice processing frame"), 10.0});
        for (GstElement *e : microphone->encoder) {
            if (hasProperty(e, "frame-size")) {
                gint frame = 0;
                g_object_get(e, "frame-size", &frame, nullptr); // an enum whose values are milliseconds
                budget.append({QStringLiteral("encoder frame"), double(frame)});
            }
        }
    }
    // Received sound is held this long before it plays; then it waits for
    // the device to ask (within 10 ms, in the device's line).
    budget.append({QStringLiteral("playout delay"), double(m_playout->delayMs())});
    // The mix is made this long before the device takes it.
    if (m_pacing->waits())
        budget.append({QStringLiteral("mix made before the device takes it"), double(MixPacing::kEarlyNs) / 1e6});
    else
        budget.append({QStringLiteral("mix made before the device takes it (at once: wake-ups came late)"),
                       double(MixPacing::kBlockNs) / 1e6});
    // What the device holds now; its configured size while it cannot tell.
    const OutputBacklog::Reading output = m_backlog->reading();
    if (output.deviceMs >= 0) {
        budget.append({QStringLiteral("output device (now)"), output.deviceMs});
    } else if (GstElement *device = withProperty(m_output, "buffer-time")) {
        budget.append({QStringLiteral("output device buffer"), int64PropertyMs(device, "buffer-time", 1e-3)});
        gst_object_unref(device);
    }
    return budget;
}

PlayoutTuner::Reading RoomAudio::playout() const
{
    return m_playout->reading();
}

void RoomAudio::traceOnsets()
{
    if (m_onsets)
        return;
    m_onsets = std::make_unique<OnsetTrace>();
    GstPad *mixed = gst_element_get_static_pad(m_source, "src");
    m_onsets->watchSound(mixed, OnsetTrace::Point::Mixed);
    gst_object_unref(mixed);
}

} // namespace media::lk
