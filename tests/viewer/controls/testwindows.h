#pragma once

// The small windows the control tests show their controls in.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>


// Shows a test window and waits until it is on the screen.
inline bool showExposed(QWidget &window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// One control with a line edit below it to move the focus to, for the
// controls whose tests type into them and leave them.
template <typename Control>
struct FocusWindow
{
    FocusWindow()
    {
        auto *column = new QVBoxLayout(&window);
        control = new Control;
        other = new QLineEdit;
        column->addWidget(control);
        column->addWidget(other);
        window.resize(120, 80);
    }

    // Shows the window with the control focused and its whole text
    // selected, as after tabbing into it.
    bool showFocused()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        control->setFocus(Qt::TabFocusReason);
        control->lineEdit()->selectAll();
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == control || control->isAncestorOf(focus));
    }

    QWidget window;
    Control *control = nullptr;
    QLineEdit *other = nullptr;
};
