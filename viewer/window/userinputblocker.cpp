/*
 * While the object lives, it filters every event of the application and drops the input kinds
 * listed below.
 */
#include "userinputblocker.h"

#include <QCoreApplication>
#include <QEvent>

namespace viewer {

UserInputBlocker::UserInputBlocker()
{
    // Installed on the application object, so it sees events bound for every object; the
    // application must exist both when the blocker is built and when it is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
}

UserInputBlocker::~UserInputBlocker()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool UserInputBlocker::isUserInput(const QEvent *event)
{
    // Mouse moves and hovers are not listed, so they still arrive.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

bool UserInputBlocker::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true drops the event; any other event goes to the base filter, which passes it on.
    return isUserInput(event) || QObject::eventFilter(watched, event);
}

} // namespace viewer
