#pragma once

#include <QStatusBar>

namespace viewer {

// A status bar that hosts controls: widgets created with it as their parent
// and moved stay where they were put, inside the bar, and travel with it when
// the window is resized, as QStatusBar's children do. It shows no panels or
// message text of its own, and has QStatusBar's size grip at its right end.
// It uses the system's status-bar font even inside a window that sets a font
// of its own.
class ControlStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit ControlStatusBar(QWidget *parent = nullptr);
};

} // namespace viewer
