/*
 * Keeps the views that show our own video and hands them each captured frame. Attaching or
 * detaching a view emits demandChanged, which linkPreview turns into the sender's previewing
 * switch; frames then return through previewFrame to present.
 */
#include "video/LocalVideoTrack.h"

#include "video/VideoSend.h"

#include "api/Failures.h"

#include <QVideoFrame>

namespace media::lk {

QCoro::Task<> LkLocalVideoTrack::setVolume(double)
{
    co_return; // video has no volume
}

QCoro::Task<> LkLocalVideoTrack::restart(AudioCaptureOptions)
{
    // The unreachable co_return makes this a coroutine, so the error surfaces when the task is
    // awaited, not at the call.
    throw StateError(QStringLiteral("Відео не має налаштувань звуку."));
    co_return;
}

void LkLocalVideoTrack::attachVideoSink(QVideoSink *sink, QSize)
{
    // The size does not matter: we show what we capture.
    if (!sink || m_sinks.contains(sink))
        return;
    m_sinks.append(sink);
    // A view that goes away without a word stops counting.
    connect(sink, &QObject::destroyed, this, [this, sink] { detachVideoSink(sink); });
    emit demandChanged();
}

void LkLocalVideoTrack::detachVideoSink(QVideoSink *sink)
{
    const qsizetype before = m_sinks.size();
    // When destroyed fires, the QPointer already reads null, so isNull, not the comparison, finds
    // the dying view.
    m_sinks.removeIf([sink](const QPointer<QVideoSink> &s) { return s.isNull() || s == sink; });
    if (sink && m_sinks.size() < before)
        disconnect(sink, &QObject::destroyed, this, nullptr);
    if (m_sinks.size() != before)
        emit demandChanged();
}

void LkLocalVideoTrack::present(const QVideoFrame &frame)
{
    for (const QPointer<QVideoSink> &sink : std::as_const(m_sinks)) {
        if (sink)
            sink->setVideoFrame(frame);
    }
}

void linkPreview(VideoSender *branch, LkLocalVideoTrack *track)
{
    if (!branch || !track)
        return;
    QObject::connect(branch, &VideoSender::previewFrame, track, &LkLocalVideoTrack::present);
    QObject::connect(track, &LkLocalVideoTrack::demandChanged, branch,
                     [branch, track = QPointer(track)] { branch->setPreviewing(track && track->isWanted()); });
    // demandChanged reports only later changes; a view attached before linking would otherwise get
    // no pictures.
    branch->setPreviewing(track->isWanted());
}

} // namespace media::lk
