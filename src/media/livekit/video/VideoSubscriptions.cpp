/*
 * Matches received streams to track objects by track SID, and turns what the tracks want into
 * decoding and server requests. A track and its stream may arrive in either order, since makeTrack
 * and addStream both end in update. That switches decoding at once and starts a timer, whose flush
 * sends one request for each track whose wishes differ from those last sent.
 */
#include "video/VideoSubscriptions.h"

using namespace std::chrono_literals;

namespace media::lk {

VideoSubscriptions::VideoSubscriptions(QObject *parent) : QObject(parent)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(100ms);
    connect(&m_flush, &QTimer::timeout, this, &VideoSubscriptions::flush);
}

VideoSubscriptions::~VideoSubscriptions() = default;

LkRemoteVideoTrack *VideoSubscriptions::makeTrack(const QString &trackSid, QObject *parent)
{
    auto *track = new LkRemoteVideoTrack(trackSid, parent);
    m_tracks.insert(trackSid, track);
    connect(track, &LkRemoteVideoTrack::demandChanged, this, [this, trackSid] { update(trackSid); });
    connect(track, &QObject::destroyed, this, [this, trackSid] {
        // The QPointer is already null when destroyed fires; a non-null entry is a newer track
        // under the same SID and stays.
        if (!m_tracks.value(trackSid))
            m_tracks.remove(trackSid);
        update(trackSid);
    });
    update(trackSid);
    return track;
}

bool VideoSubscriptions::addStream(GstPad *pad, const QString &trackSid, GstElement *pipeline)
{
    std::unique_ptr<VideoReceiver> receiver = VideoReceiver::create(pipeline, pad);
    if (!receiver)
        return false;
    m_streams.insert(pad, Stream{trackSid, std::move(receiver)});
    update(trackSid);
    return true;
}

bool VideoSubscriptions::removeStream(GstPad *pad)
{
    return m_streams.remove(pad);
}

void VideoSubscriptions::clear()
{
    m_streams.clear();
    m_sent.clear();
    m_flush.stop();
}

void VideoSubscriptions::update(const QString &trackSid)
{
    LkRemoteVideoTrack *track = m_tracks.value(trackSid);
    // Decoding follows at once; only the server is told in a batch.
    for (Stream &stream : m_streams) {
        if (stream.trackSid != trackSid)
            continue;
        stream.receiver->setTarget(track);
        stream.receiver->setDecoding(track && track->isWanted());
    }
    // A running timer is not restarted, so steady changes cannot put the flush off beyond its 100
    // ms.
    if (!m_flush.isActive())
        m_flush.start();
}

void VideoSubscriptions::flush()
{
    for (auto it = m_tracks.begin(); it != m_tracks.end();) {
        LkRemoteVideoTrack *track = it.value();
        if (!track) {
            m_sent.remove(it.key());
            it = m_tracks.erase(it);
            continue;
        }
        Sent wanted;
        wanted.disabled = !track->isWanted();
        // A hidden track keeps the size last sent: after 640x360, hiding it changes only the
        // disabled flag, and later size changes send nothing until it is wanted again.
        wanted.size = wanted.disabled ? m_sent.value(it.key()).size : track->wantedSize();
        // Without an entry this is enabled with an invalid size, so a new track that is wanted but
        // has no size yet sends nothing.
        const Sent sent = m_sent.value(it.key());
        if (wanted.disabled != sent.disabled || wanted.size != sent.size) {
            livekit::SignalRequest request;
            livekit::UpdateTrackSettings *settings = request.mutable_track_setting();
            settings->add_track_sids(it.key().toStdString());
            settings->set_disabled(wanted.disabled);
            if (!wanted.disabled && wanted.size.isValid()) {
                settings->set_width(uint32_t(wanted.size.width()));
                settings->set_height(uint32_t(wanted.size.height()));
            }
            if (send)
                send(request);
            m_sent.insert(it.key(), wanted);
        }
        ++it;
    }
}

} // namespace media::lk
