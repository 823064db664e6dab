#include "panelsplitter.h"

#include "splitterdragline.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

namespace viewer {

namespace {

// The proposed width held between the two limits, the minimum checked first.
int limitedWidth(int proposedWidth, int minSize, int maximumWidth)
{
    if (proposedWidth < minSize)
        return minSize;
    if (proposedWidth > maximumWidth)
        return maximumWidth;
    return proposedWidth;
}

} // namespace

int splitterTargetWidth(int proposedWidth, int minSize, int maximumWidth)
{
    const int width = limitedWidth(proposedWidth, minSize, maximumWidth);
    return width <= minSize ? 0 : width;
}

PanelSplitter::PanelSplitter(QWidget *controlled, QWidget *parent) : QWidget(parent), m_controlled(controlled)
{
    setCursor(Qt::SplitHCursor);
    setFixedWidth(kBarWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void PanelSplitter::setMinSize(int minSize)
{
    m_minSize = qMax(0, minSize);
}

QWidget *PanelSplitter::dragLine() const
{
    return m_line;
}

QSize PanelSplitter::sizeHint() const
{
    return QSize(kBarWidth, 100);
}

void PanelSplitter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    // The bevel: a light frame offset down-right under a shadow frame
    // offset up-left, inset so the ends stay open.
    QRect frame = rect().adjusted(1, -2, -1, 2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1).adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(frame.translated(-1, -1).adjusted(0, 0, -1, -1));
}

// The area right of the bar is taken to reach the parent's right edge, as
// it does when the bar and the two sides fill a row without margins. What
// stands there keeps minSize pixels, or more where it cannot be narrower:
// a wider panel would push it out of the window, or make the window grow.
int PanelSplitter::maximumControlledWidth() const
{
    // The bar stands at the widget's right edge, measured from the widget:
    // the bar's own place lags behind a width just set until the layout runs.
    const int areaRight = parentWidget() ? parentWidget()->width() : x() + width();
    const int controlledLeft = parentWidget() ? parentWidget()->mapFromGlobal(m_controlled->mapToGlobal(QPoint())).x()
                                              : x() - m_controlled->width();
    const int roomRightOfBar = areaRight - (controlledLeft + m_controlled->width() + width());
    return m_controlled->width() + roomRightOfBar - qMax(m_minSize, minimumWidthRightOfBar());
}

int PanelSplitter::minimumWidthRightOfBar() const
{
    const QLayout *row = parentWidget() ? parentWidget()->layout() : nullptr;
    if (!row)
        return 0;
    int minimum = 0;
    bool rightOfBar = false;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem *item = row->itemAt(i);
        if (rightOfBar && !item->isEmpty())
            minimum += item->minimumSize().width();
        rightOfBar = rightOfBar || item->widget() == this;
    }
    return minimum;
}

void PanelSplitter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controlled || !parentWidget()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_pressX = event->position().toPoint().x();
    m_startWidth = m_controlled->width();
    m_maximumWidth = maximumControlledWidth();
    if (!m_line)
        m_line = new SplitterDragLine(parentWidget());
    m_line->raise();
    m_line->show();
    follow(m_pressX);
    // Escape cancels wherever the keyboard focus is.
    QCoreApplication::instance()->installEventFilter(this);
}

void PanelSplitter::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        follow(event->position().toPoint().x());
    else
        QWidget::mouseMoveEvent(event);
}

void PanelSplitter::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    follow(event->position().toPoint().x());
    endDrag();
    if (m_controlled && m_newWidth != m_controlled->width())
        m_controlled->setFixedWidth(m_newWidth);
}

bool PanelSplitter::eventFilter(QObject *watched, QEvent *event)
{
    if (m_dragging && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        endDrag();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PanelSplitter::follow(int mouseX)
{
    if (!m_controlled) {
        endDrag();
        return;
    }
    const int proposed = m_startWidth + (mouseX - m_pressX);
    // The line stops at the limits even where the drop closes the widget.
    const int lineWidth = limitedWidth(proposed, m_minSize, m_maximumWidth);
    m_newWidth = splitterTargetWidth(proposed, m_minSize, m_maximumWidth);
    const QPoint left = parentWidget()->mapFromGlobal(m_controlled->mapToGlobal(QPoint(0, 0)));
    m_line->setGeometry(left.x() + lineWidth, y(), width(), height());
}

void PanelSplitter::endDrag()
{
    m_dragging = false;
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_line)
        m_line->hide();
}

} // namespace viewer
