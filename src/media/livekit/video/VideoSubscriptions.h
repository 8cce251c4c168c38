#pragma once

#include "video/RemoteVideoTrack.h"
#include "video/VideoReceive.h"

#include "livekit_signal.pb.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace media::lk {

// The room's received video: a track object per subscribed video
// publication, a decoding branch per received stream, and the media
// server kept told which tracks somebody looks at (UpdateTrackSettings),
// so hidden ones cost neither bandwidth nor decoding.
class VideoSubscriptions : public QObject {
    Q_OBJECT
public:
    explicit VideoSubscriptions(QObject *parent = nullptr);
    ~VideoSubscriptions() override;

    // How requests reach the server (dropped while there is no session).
    std::function<void(const livekit::SignalRequest &)> send;

    // The track object of a subscribed video publication, owned by `parent`.
    LkRemoteVideoTrack *makeTrack(const QString &trackSid, QObject *parent);
    // A received stream of `trackSid`: false when it is not video we can
    // decode, and then the caller must consume the pad some other way.
    bool addStream(GstPad *pad, const QString &trackSid, GstElement *pipeline);
    // False when `pad` is not one of ours.
    bool removeStream(GstPad *pad);
    // The session ended: every stream goes, and the next session's server
    // knows nothing of what we told this one.
    void clear();

private:
    struct Sent {
        bool disabled = false; // the server's default: enabled, any size
        QSize size;
    };
    struct Stream {
        QString trackSid;
        std::shared_ptr<VideoReceiver> receiver; // only here; QHash wants copies
    };
    void update(const QString &trackSid);
    void flush();

    QHash<QString, QPointer<LkRemoteVideoTrack>> m_tracks;
    QHash<QString, Sent> m_sent;
    QHash<GstPad *, Stream> m_streams;
    // Views come and go in bursts (a list scrolls, a page opens): the
    // server hears the outcome, not every step.
    QTimer m_flush;
};

} // namespace media::lk
