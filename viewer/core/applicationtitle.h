#pragma once

#include <QString>

namespace viewer {

// The caption of every message box: the program file's name up to its first
// full stop, first letter upper case and every later letter lower case.
QString applicationTitleFromProgramPath(const QString &programPath);

// The title of this running program.
QString applicationTitle();

} // namespace viewer
