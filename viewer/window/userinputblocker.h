#pragma once

#include <QObject>

// While it lives, the program takes no mouse or keyboard input: presses,
// releases, wheel turns and keys are dropped, while painting goes on. Input
// that the window system held back meanwhile is drained through it before it
// goes, so a click made during a fetch does not arrive after it.
class UserInputBlocker : public QObject
{
public:
    UserInputBlocker();
    ~UserInputBlocker() override;
    UserInputBlocker(const UserInputBlocker &) = delete;
    UserInputBlocker &operator=(const UserInputBlocker &) = delete;

    static bool isUserInput(const QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
