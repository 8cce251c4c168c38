#pragma once

#include "media/MediaRoom.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;
typedef struct _GstPad GstPad;

namespace media::lk {

struct VideoEncodeSettings {
    int bitrate = 1'700'000; // bit/s, held constant (webrtcbin 1.22 estimates no bandwidth)
    bool screenContent = false; // mostly still pictures: skip unchanged blocks
};

// One video stream sent through a webrtcbin sink pad. Any raw-video source
// (a camera, a screen or window capture) is brought to the announced size
// and frame rate in BT.601 I420, which WebRTC receivers assume, encoded as
// VP8 in real time and packetised with `ssrc`, the SSRC the transceiver
// announces (webrtcbin turns the server's keyframe requests into encoder
// keyframes only for its own SSRCs).
class VideoSender : public QObject {
    Q_OBJECT
public:
    // Takes `source` (its floating reference) and links the branch to
    // `sink`, the source still stopped (startSource). Throws StateError when
    // an element is missing or the branch cannot be linked.
    VideoSender(GstElement *pipeline, GstElement *source, const VideoFormat &format,
                const VideoEncodeSettings &encode, quint32 ssrc, GstPad *sink, QObject *parent = nullptr);
    // Takes the branch out of the pipeline. Release the webrtcbin pad first
    // (PeerConnection::removeSender): webrtcbin may hold the encoder's thread.
    ~VideoSender() override;

    // The branch's bin name; bus messages from inside it are told apart by
    // it (senderIn).
    QString name() const { return m_name; }
    VideoFormat format() const { return m_format; }

    // While paused, frames stop before the encoder: nothing is encoded or
    // sent. The first frame afterwards is a keyframe.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // Starts the source; false when it refuses at once. A device that fails
    // a moment later reports on the pipeline's bus (senderIn). Stopping
    // releases the device.
    bool startSource();
    void stopSource();
    bool isSourceRunning() const { return m_sourceRunning; }

    // Frames from the source, and frames out of the encoder, since
    // construction.
    quint64 framesCaptured() const { return m_frames->load(); }
    quint64 framesEncoded() const { return m_encoded->load(); }

    // The name of the sender that an error with these owners came from
    // (RoomPipeline::error), or empty.
    static QString senderIn(const QStringList &owners);

    // While set, each captured picture (as sent, before any pause) is also
    // given out through previewFrame, for a view of our own; the newest
    // only, when the UI thread lags.
    void setPreviewing(bool previewing);

    struct Preview; // shared with the streaming thread

signals:
    // The first frame from the source since it was (re)started.
    void sourceStarted();
    void previewFrame(const QVideoFrame &frame);

private:
    // The constructor's steps, in order.
    struct Elements; // the branch's other elements, while it is built
    Elements needElements();
    bool assemble(const Elements &elements);
    void shiftSourceTime();
    void watchCaptured(GstElement *queue);
    void countEncoded(GstElement *payloader);
    void joinPipeline(GstPad *sink, bool linked);

    GstElement *m_pipeline = nullptr;
    GstElement *m_bin = nullptr;
    GstElement *m_source = nullptr;
    GstElement *m_valve = nullptr;
    GstElement *m_encoder = nullptr;
    GstPad *m_sink = nullptr; // webrtcbin's, a reference
    QString m_name;
    VideoFormat m_format;
    bool m_paused = false;
    bool m_sourceRunning = false;
    // Shared with the streaming thread's probe, which may outlive us briefly.
    std::shared_ptr<std::atomic<quint64>> m_frames = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic<quint64>> m_encoded = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic<qint64>> m_timeOffset = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<bool>> m_awaitingFrame = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Preview> m_preview;
};

} // namespace media::lk
