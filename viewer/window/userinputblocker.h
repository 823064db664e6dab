#pragma once

#include <QObject>

namespace viewer {

// While it lives, the program takes no mouse or keyboard input: presses,
// releases, wheel turns and keys are dropped as they arrive, while painting,
// resizing and close requests go on. The event loop keeps turning all the
// while, so nothing is held back to arrive after it is gone.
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

} // namespace viewer
