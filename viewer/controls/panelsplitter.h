#pragma once

#include <QPointer>
#include <QWidget>

namespace viewer {

class SplitterDragLine;

// The width a drag leaves the controlled widget: the proposed width kept
// between minSize and maximumWidth, then closed to 0 when that leaves
// minSize pixels or less.
int splitterTargetWidth(int proposedWidth, int minSize, int maximumWidth);

// A bevelled vertical bar standing right of the widget it resizes. While it
// is dragged a hatched line follows the mouse; the widget's width changes
// when the button is released (Escape cancels the drag).
class PanelSplitter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarWidth = 4;

    PanelSplitter(QWidget *controlled, QWidget *parent);

    void setMinSize(int minSize);
    int minSize() const { return m_minSize; }

    bool isDragging() const { return m_dragging; }
    // The hatched line shown during a drag (hidden otherwise; null before
    // the first drag).
    QWidget *dragLine() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The widest the controlled widget may get while the area right of the
    // bar keeps minSize pixels, and at least its own minimum width.
    int maximumControlledWidth() const;
    // The least width the widgets after the bar in the parent's layout take.
    int minimumWidthRightOfBar() const;
    void follow(int mouseX);
    void endDrag();

    QPointer<QWidget> m_controlled;
    SplitterDragLine *m_line = nullptr;
    int m_minSize = 30;
    bool m_dragging = false;
    int m_pressX = 0;
    int m_startWidth = 0;
    int m_maximumWidth = 0;
    int m_newWidth = 0;
};

} // namespace viewer
