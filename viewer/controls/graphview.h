#pragma once

#include <QImage>
#include <QWidget>

namespace viewer {

// Where a picture of the given size is drawn to stand centred in an area:
// offset (area - picture) / 2 in each direction, negative when the picture is
// larger. The division truncates toward zero, so for an odd difference the
// odd pixel always falls at the right or bottom: one more pixel of margin
// there for a smaller picture, one more pixel cut off there for a larger one.
QRect centredPictureRect(QSize picture, QSize area);

// Shows a picture at its natural size, one picture pixel on one device pixel
// on a screen of any density, centred and cut evenly at the edges when
// larger. It never asks for room of its own, so its parent neither grows
// nor needs scroll bars for it; without a picture it paints nothing and what
// lies beneath shows through.
class GraphView : public QWidget
{
    Q_OBJECT

public:
    explicit GraphView(QWidget *parent = nullptr);

    // Kept as a 32-bit RGB bitmap; a null image clears the picture.
    void setPicture(const QImage &picture);
    const QImage &picture() const { return m_picture; }
    bool hasPicture() const { return !m_picture.isNull(); }

    // Where the picture is drawn in widget coordinates (device pixels divided
    // by the screen's ratio); empty without one.
    QRect pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture centred in the widget's device pixels.
    QRect devicePictureRect() const;

    // Its device pixel ratio follows the screen's when painted.
    QImage m_picture;
};

} // namespace viewer
