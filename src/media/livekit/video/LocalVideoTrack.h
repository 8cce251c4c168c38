#pragma once

#include "media/MediaRoom.h"

#include <QList>
#include <QPointer>
#include <QVideoSink>

class QVideoFrame;

namespace media::lk {

// Our own camera or screen share as a track. It has nothing to set: the
// room switches it through its publication. Views attached to it show what
// we capture; the room takes pictures from the capture only while there
// are some.
class LkLocalVideoTrack : public MediaTrack {
    Q_OBJECT
public:
    using MediaTrack::MediaTrack;
    TrackKind kind() const override { return TrackKind::Video; }
    bool isRemote() const override { return false; }
    QCoro::Task<> setVolume(double) override;
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    std::optional<AudioCaptureOptions> captureOptions() const override { return std::nullopt; }
    QCoro::Task<> restart(AudioCaptureOptions options) override;
    void attachVideoSink(QVideoSink *sink, QSize size) override;
    void detachVideoSink(QVideoSink *sink) override;

    bool isWanted() const { return !m_sinks.isEmpty(); }
    // A captured picture, on the UI thread: to every view.
    void present(const QVideoFrame &frame);

signals:
    void demandChanged();

private:
    QList<QPointer<QVideoSink>> m_sinks;
};

class VideoSender;

// The track's views show what `branch` captures, while there are some.
void linkPreview(VideoSender *branch, LkLocalVideoTrack *track);

} // namespace media::lk
