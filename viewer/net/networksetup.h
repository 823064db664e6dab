#pragma once

// What every download of the program shares.

#include <QString>

namespace viewer {

// Makes Qt Network use the user's own proxy configuration (on Unix the
// http_proxy and no_proxy variables), as the desktop's other programs do.
// Called once at start-up: it is a process-wide setting.
void useSystemProxySettings();

// The user agent every request announces: the program file's name with its
// extension, without its folder.
QString programClientName();

} // namespace viewer
