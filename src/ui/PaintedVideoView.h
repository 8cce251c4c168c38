#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

// Video for the software scene graph, where VideoOutput draws nothing: the
// pictures its sink receives, fitted inside the item without cropping.
class PaintedVideoView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink CONSTANT)

public:
    explicit PaintedVideoView(QQuickItem *parent = nullptr);

    QVideoSink *videoSink() { return &m_sink; }
    void paint(QPainter *painter) override;

private:
    QVideoSink m_sink;
    QImage m_picture;
};
