#pragma once

#include <QLabel>

namespace viewer {

// A label that acts as a link: a pointing hand over it, and clicked() when
// the left button is pressed and released over it.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace viewer
