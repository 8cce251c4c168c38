/*
 * Each frame reaching the sink becomes an image and requests a repaint, which draws the latest one
 * centred.
 */
#include "PaintedVideoView.h"

#include <QPainter>
#include <QVideoFrame>

PaintedVideoView::PaintedVideoView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        // An invalid frame clears the picture, so the next paint draws nothing.
        m_picture = frame.isValid() ? frame.toImage() : QImage();
        update();
    });
}

void PaintedVideoView::paint(QPainter *painter)
{
    if (m_picture.isNull())
        return;
    // A 1920x1080 picture in a 400x400 item becomes 400x225, drawn 87.5 below the top.
    const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_picture);
}
