/*
 * Feeds the output device from the mixer and the mixer from received streams, both as GStreamer
 * app callbacks. On the output side each request for data first waits for the moment the pacing
 * chooses, then mixes one block, stamps it and pushes it. On the receiving side each decoded
 * sample is pushed straight into the mixer. Each feed remembers where its last buffer ended, to
 * tell steady sound from a jump.
 */
#include "audio/MixFeeds.h"

#include "audio/MixPacing.h"
#include "audio/PlayoutMixer.h"

#include <cstdlib>
#include <optional>

namespace media::lk {

void OutputFeed::waitForRoom()
{
    GstClock *clock = gst_system_clock_obtain(); // monotonic
    if (const std::optional<qint64> at = pacing->mixAt(qint64(gst_clock_get_time(clock)))) {
        GstClockID wake = gst_clock_new_single_shot_id(clock, GstClockTime(*at));
        gst_clock_id_wait(wake, nullptr);
        gst_clock_id_unref(wake);
    }
    // The clock is read again after the wait, because the pacing counts a wake as late by
    // comparing this time with the one it asked for.
    pacing->mixing(qint64(gst_clock_get_time(clock)));
    gst_object_unref(clock);
}

void OutputFeed::needData(GstAppSrc *source, guint, gpointer data)
{
    auto *feed = static_cast<OutputFeed *>(data);
    feed->waitForRoom();
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, PlayoutMixer::kBlockSamples * sizeof(qint16), nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        feed->mixer->mix(reinterpret_cast<qint16 *>(map.data), g_get_monotonic_time());
        gst_buffer_unmap(buffer, &map);
    }
    // One block after another; taken back to the clock when the
    // device's pace has drifted from it (or on the first block), so
    // the echo canceller's far end stays near the time it is heard.
    GstClockTime now = 0;
    if (GstClock *clock = gst_element_get_clock(GST_ELEMENT(source))) {
        now = gst_clock_get_time(clock) - gst_element_get_base_time(GST_ELEMENT(source));
        gst_object_unref(clock);
    }
    constexpr GstClockTime block = 10 * GST_MSECOND;
    // The stamp may stray 50 ms either way: with now at 200 ms, a next of 150 stays, while 140
    // restarts at 200.
    if (feed->next == GST_CLOCK_TIME_NONE || feed->next + 5 * block < now || feed->next > now + 5 * block) {
        feed->next = now;
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
    GST_BUFFER_PTS(buffer) = feed->next;
    GST_BUFFER_DURATION(buffer) = block;
    feed->next += block;
    // The push takes ownership of the buffer, so it is stamped beforehand and not released here.
    gst_app_src_push_buffer(source, buffer);
}

GstFlowReturn StreamFeed::newSample(GstAppSink *sink, gpointer data)
{
    auto *feed = static_cast<StreamFeed *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int frames = int(map.size / (sizeof(qint16) * PlayoutMixer::kChannels));
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // After a pause the sender's sound resumes with a jump in time.
        const bool continuous = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)
            && GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(feed->end)
            && std::llabs(qint64(pts) - qint64(feed->end)) < qint64(5 * GST_MSECOND);
        // Reckoned from the sample count, not the buffer's duration. Without a timestamp the end
        // is unknown, so the following buffer is not continuous either.
        feed->end = GST_CLOCK_TIME_IS_VALID(pts)
            ? pts + GstClockTime(frames) * GST_SECOND / PlayoutMixer::kRate
            : GST_CLOCK_TIME_NONE;
        feed->mixer->push(feed->stream, reinterpret_cast<const qint16 *>(map.data), frames, continuous,
                          g_get_monotonic_time());
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace media::lk
