#include "controlstatusbar.h"

#include <QApplication>

namespace viewer {

ControlStatusBar::ControlStatusBar(QWidget *parent) : QStatusBar(parent)
{
    // Marked as set in every respect, so a font set on the window does not
    // reach the bar through inheritance.
    QFont font = QApplication::font("QStatusBar");
    font.setResolveMask(QFont::AllPropertiesResolved);
    setFont(font);
}

} // namespace viewer
