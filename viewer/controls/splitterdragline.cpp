/*
 * Sets the line up hidden, unfocusable and transparent to the mouse, then paints its whole
 * rectangle with a black dotted hatch.
 */
#include "splitterdragline.h"

#include <QPainter>

namespace viewer {

SplitterDragLine::SplitterDragLine(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SplitterDragLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
}

} // namespace viewer
