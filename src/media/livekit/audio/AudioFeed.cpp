/*
 * Builds one sending branch inside a running pipeline: source, volume, Opus encoder, RTP payloader
 * and queue, the queue feeding the caller's sink pad. addFeedBranch makes, links and starts it and
 * hands back the AudioFeedBranch that the other two functions work on. That struct holds a
 * reference of its own to each element beside the pipeline's, so teardown can still use them once
 * the bin has let go. removeFeedBranch also cleans up after a failed start.
 */
#include "audio/AudioFeed.h"

#include "rtc/GstUtil.h"

#include "api/Failures.h"

#include <QList>

namespace media::lk {

struct AudioFeedBranch {
    QList<GstElement *> elements; // source, volume, opusenc, payloader, queue
    GstElement *volume = nullptr;
};

namespace {

QString feedFailure()
{
    return QStringLiteral("Не вдалося підготувати аудіопотік для надсилання.");
}

} // namespace

AudioFeedBranch *addFeedBranch(GstElement *pipeline, GstElement *source, const FeedEncoding &encoding, quint32 ssrc,
                               GstPad *sink)
{
    auto *branch = new AudioFeedBranch;
    branch->elements.append(GST_ELEMENT(gst_object_ref_sink(source)));
    GstElement *volume = makeElement("volume");
    GstElement *encoder = makeElement("opusenc");
    GstElement *payloader = makeElement("rtpopuspay");
    GstElement *queue = makeElement("queue");
    for (GstElement *e : {volume, encoder, payloader, queue}) {
        if (e)
            branch->elements.append(GST_ELEMENT(gst_object_ref_sink(e)));
    }
    // The source and the four made here come to five; a null from makeElement leaves fewer.
    // Nothing is in the pipeline yet, so dropping the references is enough. The source goes with
    // them: the caller has given it up even when this throws.
    if (branch->elements.size() != 5) {
        for (GstElement *e : std::as_const(branch->elements))
            gst_object_unref(e);
        delete branch;
        throw StateError(feedFailure());
    }
    branch->volume = volume;
    // Music, not speech: full band, no DTX. In-band FEC would push libopus
    // 1.3 into its speech (SILK) mode at any bitrate, so it stays off.
    g_object_set(encoder, "bitrate", encoding.bitrate, "inband-fec", FALSE, "dtx", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "generic");
    gst_util_set_object_arg(G_OBJECT(encoder), "bitrate-type", "constrained-vbr");
    g_object_set(payloader, "pt", 111u, "ssrc", guint(ssrc), nullptr);

    // They go in before the linking because gst_pad_link refuses pads whose elements have
    // different parents.
    for (GstElement *e : std::as_const(branch->elements))
        gst_bin_add(GST_BIN(pipeline), e);
    bool linked = gst_element_link_many(source, volume, encoder, payloader, queue, nullptr);
    GstPad *queueSource = gst_element_get_static_pad(queue, "src");
    linked = linked && gst_pad_link(queueSource, sink) == GST_PAD_LINK_OK;
    gst_object_unref(queueSource);
    // Downstream first: a live source started before the elements after it
    // meets their still-flushing pads and stops its thread for good.
    for (auto it = branch->elements.crbegin(); it != branch->elements.crend(); ++it)
        linked = gst_element_sync_state_with_parent(*it) && linked;
    // The state call above stands left of the &&, so every element is still started after a failed
    // link, and either kind of failure ends up here.
    if (!linked) {
        removeFeedBranch(pipeline, branch);
        throw StateError(feedFailure());
    }
    return branch;
}

void setFeedVolume(AudioFeedBranch *branch, double volume)
{
    // The feed can be turned down but not amplified: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    g_object_set(branch->volume, "volume", qBound(0.0, volume, 1.0), nullptr);
}

void removeFeedBranch(GstElement *pipeline, AudioFeedBranch *branch)
{
    if (!branch)
        return;
    // The queue is last because addFeedBranch appended it last. It has no peer if the link failed
    // or the other side was already released.
    GstPad *queueSource = gst_element_get_static_pad(branch->elements.last(), "src");
    if (GstPad *peer = gst_pad_get_peer(queueSource)) {
        gst_pad_unlink(queueSource, peer);
        gst_object_unref(peer);
    }
    gst_object_unref(queueSource);
    for (GstElement *e : std::as_const(branch->elements)) {
        // An element must be in the NULL state before its last reference goes. The parent check
        // passes over elements the pipeline did not take.
        gst_element_set_state(e, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(e) == GST_OBJECT(pipeline))
            gst_bin_remove(GST_BIN(pipeline), e);
        gst_object_unref(e);
    }
    delete branch;
}

} // namespace media::lk
