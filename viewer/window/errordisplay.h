#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

namespace viewer {

// The program's default error display: a modal box captioned with the
// application title, an error icon and OK, showing the error's message.
void showDefaultErrorDisplay(QWidget *parent, const QString &message);

// The text of the exception being handled, for the default error display.
QString currentExceptionMessage();

// Runs one command. Whatever it throws stops at this edge and goes to the
// default error display, so nothing unwinds through Qt's event dispatch and
// the program goes on.
template <typename Command>
void runGuarded(QWidget *parent, Command &&command) noexcept
{
    try {
        std::forward<Command>(command)();
    } catch (...) {
        try {
            showDefaultErrorDisplay(parent, currentExceptionMessage());
        } catch (...) {
            // Nothing sensible is left to do if even the error box fails.
        }
    }
}

} // namespace viewer
