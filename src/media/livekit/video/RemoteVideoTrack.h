#pragma once

#include "video/VideoReceive.h"

#include "media/MediaRoom.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QVideoSink>

#include <memory>

class QVideoFrame;

namespace media::lk {

// A subscribed camera or screen share of someone else: the views showing
// it, and whether (and how large) anybody wants to see it.
class LkRemoteVideoTrack : public MediaTrack {
    Q_OBJECT
public:
    LkRemoteVideoTrack(QString trackSid, QObject *parent);

    TrackKind kind() const override { return TrackKind::Video; }
    bool isRemote() const override { return true; }
    QCoro::Task<> setVolume(double) override;
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    std::optional<AudioCaptureOptions> captureOptions() const override { return std::nullopt; }
    QCoro::Task<> restart(AudioCaptureOptions options) override;
    void attachVideoSink(QVideoSink *sink, QSize size) override;
    void detachVideoSink(QVideoSink *sink) override;

    QString trackSid() const { return m_trackSid; }
    // Some view shows it; the largest of their sizes.
    bool isWanted() const { return !m_views.isEmpty(); }
    QSize wantedSize() const;

    // A decoded picture, on the UI thread: to every view.
    void present(const QVideoFrame &frame);
    std::shared_ptr<VideoCounters> counters() const { return m_counters; }

    // What has arrived so far, for diagnostics: RTP packets that reached
    // us, pictures decoded.
    quint64 receivedPackets() const { return m_counters->packets; }
    quint64 decodedFrames() const { return m_counters->frames; }

signals:
    // Wanted or not, or another size.
    void demandChanged();

private:
    struct View {
        QPointer<QVideoSink> sink;
        QSize size;
    };
    QString m_trackSid;
    QList<View> m_views;
    std::shared_ptr<VideoCounters> m_counters = std::make_shared<VideoCounters>();
};

} // namespace media::lk
