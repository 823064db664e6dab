/*
 * Sends each open request either to a handler that tests can set or, when none is set, to the
 * desktop.
 */
#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace viewer {

namespace {

// This is a function-local static, so it exists on first use whatever the order in which files are
// initialised; it is empty until a handler is set.
ShellOpenHandler &handlerOverride()
{
    static ShellOpenHandler handler;
    return handler;
}

void openWithDesktop(const ShellOpenRequest &request)
{
#if defined(Q_OS_WIN)
    // The call's result is ignored, and ShowState::Maximized maps to SW_SHOWMAXIMIZED; any other
    // state maps to SW_SHOWNORMAL.
    ShellExecuteW(nullptr, reinterpret_cast<LPCWSTR>(request.verb.utf16()),
                  reinterpret_cast<LPCWSTR>(request.file.utf16()), nullptr, nullptr,
                  request.showState == ShowState::Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
#else
    // The desktop's URL handler takes no window state; the browser decides.
    QDesktopServices::openUrl(QUrl(request.file));
#endif
}

} // namespace

void shellOpen(const ShellOpenRequest &request)
{
    // An empty std::function tests false, so clearing the handler sends requests to the desktop
    // again.
    if (const ShellOpenHandler &handler = handlerOverride())
        handler(request);
    else
        openWithDesktop(request);
}

void setShellOpenHandler(ShellOpenHandler handler)
{
    handlerOverride() = std::move(handler);
}

} // namespace viewer
