/*
 * Builds one GStreamer pipeline with two separate chains, waits on its bus and takes it down
 * again. The capture chain is three bins linked in turn: device, voice processing, and encoding to
 * UDP. The receiving chain is a single bin, from the UDP source to the output, and touches the
 * other only through the echo probe. An error on the bus ends the wait early and gives 1.
 */
#include "FloorPipeline.h"

#include "audio/MicrophoneSettings.h"
#include "audio/VoiceProcessing.h"

#include <gst/gst.h>

#include <cstdio>

namespace {

// TRUE turns the description's unlinked pads into the bin's own, which is what lets
// runFloorPipeline link the bins. Errors are printed here; the caller only checks for null.
GstElement *bin(const QString &description)
{
    GError *error = nullptr;
    GstElement *made = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error) {
        std::fprintf(stderr, "floor pipeline: %s\n", error->message);
        g_clear_error(&error);
    }
    return made;
}

} // namespace

int runFloorPipeline(const QString &microphone, const QString &speakers, quint16 receivePort, quint16 sendPort,
                     int seconds)
{
    gst_init(nullptr, nullptr);
    const media::lk::CaptureSettings capture{}; // as a call starts with them
    const media::lk::EncodeSettings encode{};
    const char *dtx = encode.dtx ? "true" : "false";
    // The device periods and the encoder's settings are the app's.
    GstElement *device = bin(
        QStringLiteral("pulsesrc device=%1 latency-time=5000 ! audioconvert ! audioresample ! capsfilter caps=\"%2\"")
            .arg(microphone, QString::fromLatin1(media::lk::voiceProcessingCaps)));
    // The receiving bin's webrtcechoprobe has this same name, and webrtcdsp finds its probe by
    // name, so change both together.
    GstElement *processing = media::lk::makeVoiceProcessing(QStringLiteral("probe"), capture);
    GstElement *sending = bin(QStringLiteral("volume ! level audio-level-meta=true post-messages=false ! "
                                             "opusenc frame-size=10 bitrate=%1 inband-fec=true dtx=%2 audio-type=voice "
                                             "bitrate-type=constrained-vbr ! rtpopuspay pt=111 dtx=%2 ! "
                                             "udpsink host=127.0.0.1 port=%3 sync=false async=false")
                                  .arg(encode.bitrate)
                                  .arg(QString::fromLatin1(dtx))
                                  .arg(sendPort));
    // Bare UDP packets carry no format, so the caps spell it out; payload 111 must match the
    // sender's pt=111.
    GstElement *receiving = bin(
        QStringLiteral("udpsrc address=127.0.0.1 port=%1 "
                       "caps=application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111 ! queue ! "
                       "rtpjitterbuffer latency=20 ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                       "level post-messages=true interval=100000000 ! volume ! "
                       "audio/x-raw,format=S16LE,rate=48000,channels=2 ! webrtcechoprobe name=probe ! "
                       "pulsesink device=%2 sync=false buffer-time=30000 latency-time=10000")
            .arg(receivePort)
            .arg(speakers));
    if (!device || !processing || !sending || !receiving)
        return 1;
    GstElement *pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(pipeline), receiving, device, processing, sending, nullptr);
    // `receiving` is left out because it is complete from source to sink.
    if (!gst_element_link_many(device, processing, sending, nullptr)) {
        std::fprintf(stderr, "floor pipeline: the capture does not link\n");
        return 1;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Messages of other kinds, such as the ten a second from `level`, are taken off the bus and
    // dropped while this waits. Null means the time ran out without an error, which is success.
    GstMessage *failure = gst_bus_timed_pop_filtered(bus, GstClockTime(seconds) * GST_SECOND, GST_MESSAGE_ERROR);
    const int result = failure ? 1 : 0;
    if (failure) {
        GError *error = nullptr;
        gst_message_parse_error(failure, &error, nullptr);
        std::fprintf(stderr, "floor pipeline: %s\n", error ? error->message : "failed");
        g_clear_error(&error);
        gst_message_unref(failure);
    }
    gst_object_unref(bus);
    // Elements must be back in the NULL state before the last reference goes. The pipeline owns
    // the bins added to it, so they are freed with it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
}
