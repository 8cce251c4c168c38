/*
 * Stores the latest image and schedules a repaint on each assignment, fitting it at paint time to
 * the item's current size.
 */
#include "ThumbnailImage.h"

#include <QPainter>

ThumbnailImage::ThumbnailImage(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void ThumbnailImage::setImage(const QVariant &image)
{
    // A variant that cannot be converted gives a null image, which paints nothing.
    m_image = image.value<QImage>();
    emit imageChanged();
    update();
}

void ThumbnailImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // A 1600×900 image in a 320×240 item is drawn at 320×180, with 30 free above and below.
    const QSizeF shown = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}
