/*
 * Keeps the views of someone else's video, each with the size it asked for, and passes decoded
 * frames to them. After an attach, a resize or a detach, demandChanged tells listeners to read
 * isWanted and wantedSize again.
 */
#include "video/RemoteVideoTrack.h"

#include "api/Failures.h"

#include <QVideoFrame>
#include <QVideoSink>

namespace media::lk {

LkRemoteVideoTrack::LkRemoteVideoTrack(QString trackSid, QObject *parent)
    : MediaTrack(parent), m_trackSid(std::move(trackSid))
{
}

QCoro::Task<> LkRemoteVideoTrack::setVolume(double)
{
    co_return;
}

QCoro::Task<> LkRemoteVideoTrack::restart(AudioCaptureOptions)
{
    throw StateError(QStringLiteral("Чуже відео не можна перезапустити."));
    co_return;
}

void LkRemoteVideoTrack::attachVideoSink(QVideoSink *sink, QSize size)
{
    if (!sink)
        return;
    // Attaching a known sink again only updates its size, so a sink has one entry and one
    // destroyed connection.
    for (View &view : m_views) {
        if (view.sink == sink) {
            if (view.size == size)
                return;
            view.size = size;
            emit demandChanged();
            return;
        }
    }
    m_views.append({sink, size});
    // A view that goes away without a word stops counting.
    connect(sink, &QObject::destroyed, this, [this, sink] { detachVideoSink(sink); });
    emit demandChanged();
}

void LkRemoteVideoTrack::detachVideoSink(QVideoSink *sink)
{
    const qsizetype before = m_views.size();
    m_views.removeIf([sink](const View &view) { return view.sink.isNull() || view.sink == sink; });
    // Without this, detaching and attaching the same sink again would stack up destroyed
    // connections.
    if (sink && m_views.size() < before)
        disconnect(sink, &QObject::destroyed, this, nullptr);
    if (m_views.size() != before)
        emit demandChanged();
}

QSize LkRemoteVideoTrack::wantedSize() const
{
    // Starts invalid (-1 by -1) and stays so without views. Width and height grow separately:
    // 640x360 and 320x480 give 640x480.
    QSize largest;
    for (const View &view : m_views)
        largest = largest.expandedTo(view.size);
    return largest;
}

void LkRemoteVideoTrack::present(const QVideoFrame &frame)
{
    for (const View &view : std::as_const(m_views)) {
        if (view.sink)
            view.sink->setVideoFrame(frame);
    }
}

} // namespace media::lk
