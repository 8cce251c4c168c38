/*
 * Reconciles what a view wants with what a track has been given. The setters for track, sink,
 * visibility and size store their value and call `relink`, which attaches, updates or releases.
 * The attached pair is kept apart from the wanted pair, so the old track can still be told to drop
 * the old sink after a setter has replaced either one.
 */
#include "VideoTrackLink.h"

#include "media/MediaRoom.h"

#include <QVideoFrame>
#include <QVideoSink>

VideoTrackLink::VideoTrackLink(QObject *parent) : QObject(parent) {}

VideoTrackLink::~VideoTrackLink()
{
    release();
}

QObject *VideoTrackLink::track() const
{
    return m_track;
}

void VideoTrackLink::setTrack(QObject *track)
{
    // An object of another type casts to null and so clears the track.
    auto *mediaTrack = qobject_cast<media::MediaTrack *>(track);
    if (mediaTrack == m_track)
        return;
    // Otherwise the end of a replaced track would still trigger `relink`.
    if (m_track)
        m_track->disconnect(this);
    m_track = mediaTrack;
    // A track that ends under a shown view lets go of the view's sink.
    if (m_track)
        connect(m_track, &QObject::destroyed, this, &VideoTrackLink::relink);
    relink();
    emit trackChanged();
}

void VideoTrackLink::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink)
        return;
    m_sink = sink;
    relink();
    emit videoSinkChanged();
}

void VideoTrackLink::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    relink();
    emit shownChanged();
}

void VideoTrackLink::setPixelSize(QSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    relink();
    emit pixelSizeChanged();
}

void VideoTrackLink::relink()
{
    // A destroyed track's QPointer already reads null when its `destroyed` signal arrives, so this
    // turns false and the link is released. A size with a zero side counts as nothing to show.
    const bool wanted = m_track && m_sink && m_shown && !m_size.isEmpty();
    if (!wanted || m_attachedTrack != m_track || m_attachedSink != m_sink)
        release();
    if (!wanted)
        return;
    // True just after a release or at first use, so the signals are connected once per attachment.
    // A mere size change skips this and attaches the same pair again with the new size.
    if (!m_attachedSink) {
        connect(m_sink, &QVideoSink::videoFrameChanged, this,
                [this](const QVideoFrame &frame) { setHasPicture(frame.isValid()); });
        // The view's own sink goes with the view, maybe before this link.
        connect(m_sink, &QObject::destroyed, this, [this] { release(true); });
    }
    m_attachedTrack = m_track;
    m_attachedSink = m_sink;
    m_track->attachVideoSink(m_sink, m_size);
}

void VideoTrackLink::release(bool sinkGoing)
{
    if (m_attachedTrack && m_attachedSink)
        m_attachedTrack->detachVideoSink(m_attachedSink);
    // A sink under destruction must not be called any more; above, just its address is passed to
    // the track.
    if (m_attachedSink && !sinkGoing) {
        m_attachedSink->disconnect(this);
        // No frozen picture when it is shown again: the placeholder until
        // the track sends a fresh one.
        m_attachedSink->setVideoFrame(QVideoFrame());
    }
    m_attachedTrack = nullptr;
    m_attachedSink = nullptr;
    setHasPicture(false);
}

void VideoTrackLink::setHasPicture(bool hasPicture)
{
    if (hasPicture == m_hasPicture)
        return;
    m_hasPicture = hasPicture;
    emit hasPictureChanged();
}
