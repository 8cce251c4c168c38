#pragma once

// Received video: one decoding branch per webrtcbin source pad, its
// pictures handed to the UI thread as QVideoFrames.

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;
class QVideoFrame;

namespace media::lk {

// The video codecs we can decode here, as webrtcbin codec preferences for a
// receiving transceiver: VP8, then H.264 when a decoder is installed.
// webrtcbin 1.22 answers with the first match only, and keeps it for the
// m-line: H.264 is taken only from a sender that offers no VP8.
QByteArray videoCodecPreferences();

// An I420 picture as a QVideoFrame tagged BT.601 (a copy); invalid for any
// other format.
QVideoFrame toVideoFrame(GstBuffer *buffer, GstCaps *caps);

// What a track has received so far; shared with the streaming threads.
struct VideoCounters {
    std::atomic<quint64> packets{0}; // RTP packets that reached us
    std::atomic<quint64> frames{0};  // pictures decoded
};

class LkRemoteVideoTrack;

// depayloader → decoder → I420 → appsink, behind a valve that is closed
// while nobody watches. Created and destroyed on the UI thread.
class VideoReceiver {
public:
    // Null when `pad` carries no video we can decode (the caller consumes
    // it some other way). Links `pad`; the branch starts closed.
    static std::unique_ptr<VideoReceiver> create(GstElement *pipeline, GstPad *pad);
    ~VideoReceiver();

    // Pictures go to `target` (or nowhere); decoding runs only while
    // `decoding` is set.
    void setTarget(LkRemoteVideoTrack *target);
    void setDecoding(bool decoding);
    bool isDecoding() const { return m_decoding; }

    struct Shared; // the latest picture, handed between threads

private:
    VideoReceiver() = default;
    // create's steps once the branch's elements are in m_branch.
    void addCountedSinkPad();
    void deliverPictures(GstElement *sink);
    // Puts the branch in the pipeline and, when the branch itself `linked`,
    // links `pad` to it; false when either link failed.
    bool attach(GstPad *pad, bool linked);
    GstElement *m_pipeline = nullptr;
    GstPad *m_source = nullptr; // webrtcbin's, a reference
    GstElement *m_branch = nullptr;
    GstElement *m_valve = nullptr;
    bool m_decoding = false;
    std::shared_ptr<Shared> m_shared;
};

} // namespace media::lk
