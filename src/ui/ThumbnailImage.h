#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// Draws a QImage from a model, scaled to fit and centred. The previews
// change every few seconds; an image provider would need a new URL each time.
class ThumbnailImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A QImage; declared as a variant because QML has no image value type.
    Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    explicit ThumbnailImage(QQuickItem *parent = nullptr);

    QVariant image() const { return m_image; }
    void setImage(const QVariant &image);
    bool hasImage() const { return !m_image.isNull(); }
    void paint(QPainter *painter) override;

signals:
    void imageChanged();

private:
    QImage m_image;
};
