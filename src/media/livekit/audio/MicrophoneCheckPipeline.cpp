/*
 * Lets a user see, and if wanted hear, their microphone. Sound runs through a check chain of
 * volume and meter, then either ends there or goes through an Opus round trip to an output.
 * CheckPipeline feeds such a chain from a capture device in a pipeline of its own, while
 * MicrophoneTap copies buffers from a pad of an existing pipeline. The meter's bus messages become
 * levels in checkLevelOf, and CheckPipeline passes them on as measured(). Teardown has an order:
 * callbacks are cut off first, then the elements stop, and the echo probe is released last.
 */
#include "audio/MicrophoneCheckPipeline.h"

#include "audio/DeviceElements.h"
#include "audio/Devices.h"
#include "audio/MixFeeds.h"
#include "audio/PlayoutMixer.h"
#include "audio/VoiceProcessing.h"
#include "rtc/GstUtil.h"
#include "rtc/RoomPipeline.h"
#include "rtc/StopAside.h"

#include "api/Failures.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <atomic>
#include <string>

namespace media::lk {

namespace {

// Every element of a check sits in a bin named by this prefix: the room
// can tell a failing check from its own parts, and the meter's messages
// from its others.
constexpr const char *checkPrefix = "quillmere-check-";
// Longer than checkPrefix but starting with it, so a meter counts as part of a check and can still
// be told from the check's other elements.
constexpr const char *levelPrefix = "quillmere-check-level-";
constexpr const char *volumeName = "quillmere-check-volume";
constexpr const char *inputName = "quillmere-check-input";
// Fixed rather than numbered, because the error handler in CheckPipeline looks for exactly this
// name among the owners.
constexpr const char *outputName = "quillmere-check-output";

// One counter serves all prefixes, so no two results are alike: the first two calls might give
// "quillmere-check-1" and "quillmere-check-level-2". A bin refuses a second child of the same
// name, and this lets several checks share one.
std::string numbered(const char *prefix)
{
    static std::atomic<quint64> counter{0};
    return prefix + std::to_string(++counter);
}

// Gives the highest channel, so -30 and -12 dB give -12. The result does not go below -200, which
// also stands for a missing field and for digital silence, where the level is minus infinity.
double loudest(const GstStructure *s, const char *field)
{
    double most = -200;
    const GValue *value = gst_structure_get_value(s, field);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // the level element still posts a GValueArray
    if (value && G_VALUE_HOLDS(value, G_TYPE_VALUE_ARRAY)) {
        const auto *channels = static_cast<const GValueArray *>(g_value_get_boxed(value));
        for (guint i = 0; channels && i < channels->n_values; ++i)
            most = std::max(most, g_value_get_double(g_value_array_get_nth(const_cast<GValueArray *>(channels), i)));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return most;
}

// Takes at least one element, in the order the sound flows. The bin owns them afterwards and shows
// only the first one's sink pad, so the last has to be a sink itself.
GstElement *wrap(std::initializer_list<GstElement *> elements)
{
    GstElement *bin = gst_bin_new(numbered(checkPrefix).c_str());
    GstElement *previous = nullptr;
    for (GstElement *e : elements) {
        gst_bin_add(GST_BIN(bin), e);
        if (previous)
            gst_element_link(previous, e);
        previous = e;
    }
    GstPad *in = gst_element_get_static_pad(*elements.begin(), "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);
    return bin;
}

} // namespace

bool isCheckElement(const QStringList &owners)
{
    return !RoomPipeline::ownerNamed(owners, checkPrefix).isEmpty();
}

// Gives nothing for messages without a structure, of another kind, or from a level element that is
// not a check's.
std::optional<CheckLevel> checkLevelOf(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level") || !QByteArray(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))).startsWith(levelPrefix))
        return std::nullopt;
    return CheckLevel{loudest(s, "peak"), loudest(s, "decay")};
}

// The meter comes after the volume, so the bar shows the microphone as the chosen volume leaves
// it. `end` goes into the returned bin; null asks for a check that is only measured.
GstElement *makeCheckChain(const CheckSettings &check, GstElement *end)
{
    GstElement *volume = need("volume", volumeName);
    g_object_set(volume, "volume", qBound(0.0, check.volume, 1.0), nullptr);
    // With the hold and fall set below, a burst at -10 dB followed by silence reads -50 dB after
    // 150 ms + 40 dB / 40 dB per second = 1150 ms.
    GstElement *meter = need("level", numbered(levelPrefix).c_str());
    // The bar falls from a loud moment within about a second and a half,
    // after holding it briefly: quick enough to follow speech, calm enough
    // to read.
    g_object_set(meter, "post-messages", TRUE, "interval", guint64(checkIntervalMs) * GST_MSECOND, "peak-ttl",
                 guint64(150) * GST_MSECOND, "peak-falloff", 40.0, nullptr);
    if (!end) {
        GstElement *sink = need("fakesink");
        // Without clock or preroll the sink takes buffers as they come and does not hold up the
        // pipeline's change to playing.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        return wrap({volume, meter, sink});
    }
    // As the call encodes the microphone (RoomAudio::addMicrophone).
    const EncodeSettings encode;
    GstElement *encoder = need("opusenc");
    g_object_set(encoder, "bitrate", encode.bitrate, "inband-fec", TRUE, "dtx", gboolean(encode.dtx), nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    gst_util_set_object_arg(G_OBJECT(encoder), "bitrate-type", "constrained-vbr");
    gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", "10");
    // Decoding right after encoding lets the user hear what the codec does to their voice. The
    // converter and resampler after it fit the result to whatever format `end` accepts.
    GstElement *decoder = need("opusdec");
    g_object_set(decoder, "plc", TRUE, nullptr);
    return wrap({volume, meter, encoder, decoder, need("audioconvert"), need("audioresample"), end});
}

void setCheckVolume(GstElement *chain, double volume)
{
    // The search looks only inside this chain, so a fixed name is enough even with several checks
    // about. It returns a new reference, which has to be dropped.
    if (GstElement *element = gst_bin_get_by_name(GST_BIN(chain), volumeName)) {
        g_object_set(element, "volume", qBound(0.0, volume, 1.0), nullptr);
        gst_object_unref(element);
    }
}

GstElement *makeMixInput(const std::shared_ptr<PlayoutMixer> &mixer, quint64 stream)
{
    GstElement *caps = need("capsfilter");
    const QByteArray format = QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=%1,channels=%2")
                                  .arg(PlayoutMixer::kRate)
                                  .arg(PlayoutMixer::kChannels)
                                  .toUtf8();
    // The capsfilter makes whatever comes before it deliver the mixer's rate and channel count; it
    // converts nothing itself.
    setCaps(caps, format.constData());
    GstElement *end = need("appsink");
    g_object_set(end, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks taking{};
    taking.new_sample = &StreamFeed::newSample;
    // The appsink copies the callbacks, so the local struct may go out of scope. It also takes
    // over the StreamFeed and deletes it when it lets go of the callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(end), &taking, new StreamFeed{mixer, stream},
                               [](gpointer data) { delete static_cast<StreamFeed *>(data); });
    GstElement *bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), caps, end, nullptr);
    gst_element_link(caps, end);
    GstPad *in = gst_element_get_static_pad(caps, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
    gst_object_unref(in);
    return bin;
}

// ---- MicrophoneTap ----------------------------------------------------------

MicrophoneTap::MicrophoneTap(GstElement *pipeline, GstPad *from, GstElement *chain)
    : m_pipeline(pipeline), m_from(GST_PAD(gst_object_ref(from))), m_chain(chain)
{
    m_source = need("appsrc");
    GstCaps *caps = gst_caps_from_string(voiceProcessingCaps);
    // Never holds the call's capture thread: what the check cannot take
    // at once (a fifth of a second) is dropped, oldest first.
    g_object_set(m_source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes",
                 guint64(48000 * 2 / 5), nullptr);
    gst_caps_unref(caps);
    if (hasProperty(m_source, "leaky-type"))
        gst_util_set_object_arg(G_OBJECT(m_source), "leaky-type", "downstream");
    gst_object_set_name(GST_OBJECT(m_source), numbered(checkPrefix).c_str());
    gst_bin_add_many(GST_BIN(m_pipeline), m_source, m_chain, nullptr);
    gst_element_link(m_source, m_chain);
    // The chain starts before the source: an appsrc pushing into pads that are not active yet
    // would be told they are flushing and stop its streaming thread.
    gst_element_sync_state_with_parent(m_chain);
    gst_element_sync_state_with_parent(m_source);
    // The probe holds the source until it is removed and no longer runs.
    m_probe = gst_pad_add_probe(
        m_from, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            // Runs on the tapped pad's streaming thread. The push takes over a reference, so one
            // is added for it, and the original buffer goes on down its own path without being
            // copied.
            gst_app_src_push_buffer(GST_APP_SRC(data), gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info)));
            return GST_PAD_PROBE_OK;
        },
        gst_object_ref(m_source), [](gpointer data) { gst_object_unref(data); });
}

MicrophoneTap::~MicrophoneTap()
{
    // The probe goes first, so that no new buffers are sent to a source being shut down. The
    // pipeline is only borrowed, so it has to outlive the tap.
    gst_pad_remove_probe(m_from, m_probe);
    gst_object_unref(m_from);
    for (GstElement *e : {m_source, m_chain}) {
        // Set to NULL before the removal, which may drop the last reference to the element.
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), e);
    }
}

// ---- CheckPipeline ----------------------------------------------------------

CheckPipeline::CheckPipeline(const CaptureSettings &capture, const CheckSettings &check,
                             const std::optional<QString> &outputId, QObject *parent)
    : QObject(parent), m_pipeline(std::make_unique<RoomPipeline>())
{
    // The output is made before the microphone, so a missing output is reported first, before
    // anything else needs undoing.
    GstElement *output = nullptr;
    if (check.playback) {
        output = audioDeviceElement(false, outputId);
        if (!output)
            throw StateError(outputMissingText());
        gst_object_set_name(GST_OBJECT(output), outputName);
        // Played as it comes, with a short device buffer (as the call's).
        if (hasProperty(output, "sync"))
            g_object_set(output, "sync", FALSE, nullptr);
        if (hasProperty(output, "buffer-time"))
            g_object_set(output, "buffer-time", gint64(30000), "latency-time", gint64(10000), nullptr);
    }
    GstElement *source = audioDeviceElement(true, capture.deviceId);
    if (!source) {
        // No bin has taken the output yet and its reference is still floating; sinking it and then
        // dropping it frees the element.
        if (output)
            gst_object_unref(gst_object_ref_sink(output));
        throw StateError(inputMissingText());
    }
    gst_object_set_name(GST_OBJECT(source), inputName);
    if (hasProperty(source, "latency-time"))
        g_object_set(source, "latency-time", gint64(10000), nullptr);

    // The echo canceller hears what is played, as in a call: from a
    // loudspeaker the playback comes back into the microphone, and the
    // canceller takes it out again rather than letting it ring. Without
    // playback its far end is silent and it has nothing to take away.
    const std::string probeName = numbered("quillmere-check-probe-");
    // We keep a reference of our own, so the probe outlives the pipeline. The echo canceller finds
    // it by name, so the name must differ between checks and be the one given to
    // makeVoiceProcessing.
    m_probe = GST_ELEMENT(gst_object_ref_sink(need("webrtcechoprobe", probeName.c_str())));
    if (output) {
        GstElement *played = gst_bin_new(nullptr);
        // Watched only when a certain device was chosen; with the system default, a move to
        // another device is no failure.
        if (outputId)
            watchMoves(output, *outputId, outputMissingText());
        gst_bin_add_many(GST_BIN(played), m_probe, output, nullptr);
        gst_element_link(m_probe, output);
        GstPad *in = gst_element_get_static_pad(m_probe, "sink");
        gst_element_add_pad(played, gst_ghost_pad_new("sink", in));
        gst_object_unref(in);
        // From here on `output` is the bin of probe and device, so the chain ends in both. The
        // device inside keeps its name, which the error handler relies on.
        output = played;
    }

    m_capture = gst_bin_new(numbered(checkPrefix).c_str());
    GstElement *convert = need("audioconvert");
    GstElement *resample = need("audioresample");
    GstElement *caps = need("capsfilter");
    setCaps(caps, voiceProcessingCaps);
    GstElement *processing = makeVoiceProcessing(QString::fromStdString(probeName), capture);
    gst_bin_add_many(GST_BIN(m_capture), source, convert, resample, caps, processing, nullptr);
    gst_element_link_many(source, convert, resample, caps, processing, nullptr);
    GstPad *processed = gst_element_get_static_pad(processing, "src");
    gst_element_add_pad(m_capture, gst_ghost_pad_new("src", processed));
    gst_object_unref(processed);
    m_chain = makeCheckChain(check, output);

    m_pipeline->setElementMessageHook([guard = QPointer<CheckPipeline>(this)](GstMessage *message) {
        // The level is read from the message at once, and only the two numbers travel to the UI
        // thread, so nothing there depends on how long the message lives.
        if (const auto level = checkLevelOf(message))
            onUiThread(guard, [guard, level = *level] { emit guard->measured(level.peakDb, level.decayDb); });
    });
    connect(m_pipeline.get(), &RoomPipeline::error, this, [this](const QStringList &owners, const QString &) {
        // Only an error from inside the output blames the output; one from any other element is
        // reported as a missing microphone.
        emit failed(owners.contains(QLatin1String(outputName)) ? outputMissingText() : inputMissingText());
    });
    if (capture.deviceId)
        watchMoves(source, *capture.deviceId, inputMissingText());
    GstElement *pipeline = m_pipeline->element();
    gst_bin_add_many(GST_BIN(pipeline), m_capture, m_chain, nullptr);
    gst_element_link(m_capture, m_chain);
    // A constructor that throws gets no destructor call, so the destructor's steps are repeated
    // here in the same order.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        m_pipeline.reset();
        gst_object_unref(m_probe);
        throw StateError(inputMissingText());
    }
}

void CheckPipeline::watchMoves(GstElement *device, const QString &id, const QString &text)
{
    // PulseAudio moves a stream whose device went away to another one
    // rather than failing it: the check would go on with the wrong device
    // without a word. The element tells where its stream is now.
    if (!hasProperty(device, "current-device"))
        return;
    struct Watch {
        QPointer<CheckPipeline> guard;
        QString id;
        QString text;
    };
    // The connection owns the Watch and deletes it when the signal is disconnected or the element
    // is destroyed.
    g_signal_connect_data(
        device, "notify::current-device",
        G_CALLBACK(+[](GObject *element, GParamSpec *, gpointer data) {
            const auto *watch = static_cast<const Watch *>(data);
            gchar *now = nullptr;
            g_object_get(element, "current-device", &now, nullptr);
            const QString current = qstr(now);
            g_free(now);
            // With "mic_a" chosen, an empty name (no device told yet) and "mic_a" are both
            // ignored, while "mic_b" leads to failed().
            if (current.isEmpty() || current == watch->id)
                return;
            onUiThread(watch->guard, [guard = watch->guard, text = watch->text] {
                if (guard->m_capture) // not stopped meanwhile
                    emit guard->failed(text);
            });
        }),
        new Watch{this, id, text}, [](gpointer data, GClosure *) { delete static_cast<Watch *>(data); },
        GConnectFlags(0));
}

CheckPipeline::~CheckPipeline()
{
    stop();
    m_pipeline.reset();
    gst_object_unref(m_probe); // after the echo canceller let go of it
}

// May be called more than once: m_capture doubles as the mark that the check still runs, and the
// destructor calls this again.
void CheckPipeline::stop()
{
    if (!m_capture)
        return;
    // Cut off before the elements stop, so that errors and levels arising during the shutdown are
    // not reported as news of a live check.
    m_pipeline->disconnect(this);
    m_pipeline->setElementMessageHook({});
    // The devices may no longer answer: stopped aside, the output first.
    stopAside(m_pipeline->element(), {m_chain, m_capture});
    // With these cleared, setVolume does nothing and a device move already queued for the UI
    // thread stays silent.
    m_capture = nullptr;
    m_chain = nullptr;
}

void CheckPipeline::setVolume(double volume)
{
    if (m_chain)
        setCheckVolume(m_chain, volume);
}

} // namespace media::lk
