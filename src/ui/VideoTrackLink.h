#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoSink>
#include <QtQml/qqml.h>

namespace media {
class MediaTrack;
}

// Connects a video track to the sink of the view that shows it, while the
// view is shown: the track is decoded (and sent to us) only then, at about
// the view's size. Hidden, emptied or destroyed, the view lets go of the
// track and its picture.
class VideoTrackLink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *track READ track WRITE setTrack NOTIFY trackChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
    // In device pixels.
    Q_PROPERTY(QSize pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)
    // A picture has reached the sink since it was last attached.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)
public:
    explicit VideoTrackLink(QObject *parent = nullptr);
    ~VideoTrackLink() override;

    QObject *track() const;
    void setTrack(QObject *track);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);
    bool isShown() const { return m_shown; }
    void setShown(bool shown);
    QSize pixelSize() const { return m_size; }
    void setPixelSize(QSize size);
    bool hasPicture() const { return m_hasPicture; }

signals:
    void trackChanged();
    void videoSinkChanged();
    void shownChanged();
    void pixelSizeChanged();
    void hasPictureChanged();

private:
    void relink();
    void release(bool sinkGoing = false);
    void setHasPicture(bool hasPicture);

    QPointer<media::MediaTrack> m_track;
    QPointer<QVideoSink> m_sink;
    bool m_shown = false;
    QSize m_size;
    bool m_hasPicture = false;
    // What the track currently has from us.
    QPointer<media::MediaTrack> m_attachedTrack;
    // Raw: the track knows the sink by its address, also while it is
    // being destroyed.
    QVideoSink *m_attachedSink = nullptr;
};
