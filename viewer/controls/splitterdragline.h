#pragma once

#include <QWidget>

namespace viewer {

// The hatched line that marks where a dragged splitter would leave its
// edge. It lies over its parent's other children, takes no mouse input and
// paints only the pattern's dots, so what is under it shows between them.
class SplitterDragLine : public QWidget
{
    Q_OBJECT

public:
    explicit SplitterDragLine(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace viewer
