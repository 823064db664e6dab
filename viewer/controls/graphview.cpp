/*
 * Draws a picture centred at one image pixel per device pixel. setPicture stores it as RGB32 and
 * tags it with the screen's ratio. paintEvent re-tags it if the ratio has changed.
 * devicePictureRect centres it in device pixels, and pictureRect converts that back to widget
 * coordinates.
 */
#include "graphview.h"

#include <QPaintEvent>
#include <QPainter>

namespace viewer {

QRect centredPictureRect(QSize picture, QSize area)
{
    const int left = (area.width() - picture.width()) / 2;
    const int top = (area.height() - picture.height()) / 2;
    return QRect(QPoint(left, top), picture);
}

GraphView::GraphView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAutoFillBackground(false);
}

void GraphView::setPicture(const QImage &picture)
{
    // Pictures already in RGB32, and null ones, are kept without conversion.
    if (picture.isNull() || picture.format() == QImage::Format_RGB32)
        m_picture = picture;
    else
        m_picture = picture.convertToFormat(QImage::Format_RGB32);
    // Tagging the image with the ratio makes drawImage cover picture-size / ratio logical pixels,
    // one device pixel each.
    m_picture.setDevicePixelRatio(devicePixelRatioF());
    update();
}

QRect GraphView::devicePictureRect() const
{
    const qreal ratio = devicePixelRatioF();
    return centredPictureRect(m_picture.size(), (QSizeF(size()) * ratio).toSize());
}

QRect GraphView::pictureRect() const
{
    if (!hasPicture())
        return QRect();
    const qreal ratio = devicePixelRatioF();
    const QRect onDevice = devicePictureRect();
    // At ratio 1.5, a device rect at (3,3) of 100×100 becomes (2,2) with size 66.67, and
    // toAlignedRect rounds it outward to 67×67.
    return QRectF(QPointF(onDevice.topLeft()) / ratio, QSizeF(onDevice.size()) / ratio).toAlignedRect();
}

QSize GraphView::sizeHint() const
{
    // Together with the Ignored size policy, this keeps layouts from ever making room for the
    // picture.
    return QSize(0, 0);
}

QSize GraphView::minimumSizeHint() const
{
    return QSize(0, 0);
}

void GraphView::paintEvent(QPaintEvent *event)
{
    if (!hasPicture())
        return;
    // One picture pixel on one pixel of the screen, whatever its density:
    // what is shown is what "Save graph as..." writes.
    const qreal ratio = devicePixelRatioF();
    // The ratio can change when the window moves to another screen, so it is checked on every
    // paint.
    if (m_picture.devicePixelRatio() != ratio)
        m_picture.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.drawImage(QPointF(devicePictureRect().topLeft()) / ratio, m_picture);
}

} // namespace viewer
