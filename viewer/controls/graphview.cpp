#include "graphview.h"

#include <QPaintEvent>
#include <QPainter>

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
    if (picture.isNull() || picture.format() == QImage::Format_RGB32)
        m_picture = picture;
    else
        m_picture = picture.convertToFormat(QImage::Format_RGB32);
    update();
}

QRect GraphView::pictureRect() const
{
    if (!hasPicture())
        return QRect();
    return centredPictureRect(m_picture.size(), size());
}

QSize GraphView::sizeHint() const
{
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
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.drawImage(pictureRect().topLeft(), m_picture);
}
