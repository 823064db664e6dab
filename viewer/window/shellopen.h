#pragma once

#include <QString>

#include <functional>

namespace viewer {

// Hands an address to the desktop's handler for it (the default web browser):
// on Windows through the shell's "open" call, which can ask for a maximised
// window; elsewhere through Qt's desktop services (xdg-open on Linux).

enum class ShowState { Normal, Maximized };

struct ShellOpenRequest
{
    QString verb; // "open"
    QString file; // the address or file to open
    ShowState showState = ShowState::Normal;
};

// Hands the request to the desktop. The result is not reported: if nothing
// handles the address, nothing happens.
void shellOpen(const ShellOpenRequest &request);

// Tests replace the desktop with a recorder; an empty function restores it.
using ShellOpenHandler = std::function<void(const ShellOpenRequest &)>;
void setShellOpenHandler(ShellOpenHandler handler);

} // namespace viewer
