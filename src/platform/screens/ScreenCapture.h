#pragma once

#include <QObject>
#include <QSize>
#include <QString>

// GStreamer stays out of this header; whoever adds the element to a
// pipeline includes <gst/gst.h> itself.
typedef struct _GstElement GstElement;

// One running capture of a screen or window: a GStreamer bin with a single
// "src" pad giving raw I420 video (BT.601) at 15 frames per second, no
// larger than 1920x1080, ready for a video encoder. The bin keeps its size
// while the source changes size (the picture is scaled and letterboxed).
//
// When the source goes away (its window closes, its screen is unplugged,
// the system ends the share), the capture sends end-of-stream down the bin
// and emits ended() with a sentence for the user; it never freezes on the
// last picture.
class ScreenCapture : public QObject {
    Q_OBJECT
public:
    // The largest picture and the rate a screen share is captured at.
    static constexpr QSize kMaxSize{1920, 1080};
    static constexpr int kFramesPerSecond = 15;

    // Wraps `source` (taken over) in the bin. `sourceSize` is the source's
    // size in device pixels (empty when unknown). `fixRate` asks the source
    // itself for 15 frames per second: right for sources that grab on demand
    // (ximagesrc, d3d11screencapturesrc), wrong for ones that deliver at the
    // compositor's pace (pipewiresrc). Throws StateError when GStreamer's
    // converters are not installed.
    ScreenCapture(GstElement *source, QSize sourceSize, bool fixRate, QObject *parent = nullptr);
    ~ScreenCapture() override;

    // The bin; it stays owned by this object, which holds a reference of its
    // own, so a pipeline adds it and this object may outlive the pipeline.
    GstElement *element() const { return m_bin; }
    // The fixed size of the video the bin gives.
    QSize outputSize() const { return m_outputSize; }
    bool isEnded() const { return m_ended; }

    // The size a source of `sourceSize` is sent at: scaled down to fit
    // kMaxSize, even in both directions, never scaled up.
    static QSize outputSizeFor(QSize sourceSize);

public slots:
    // Ends the capture once: end-of-stream down the bin, then ended().
    void end(const QString &notice);

signals:
    void ended(const QString &notice);

private:
    GstElement *m_bin = nullptr;
    GstElement *m_source = nullptr;
    QSize m_outputSize;
    bool m_ended = false;
};
