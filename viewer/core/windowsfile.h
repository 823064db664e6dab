#pragma once

// Windows only: the system's wording of an error code, and a QFile over an
// open file handle.

#include <QString>

#include <memory>

class QFile;

namespace viewer {

// The system's message for a Windows error code (GetLastError()), without
// the trailing full stop and line break, e.g. "There is not enough space on
// the disk".
QString windowsErrorMessage(unsigned long code);

// A QFile reading through `handle` (a HANDLE), which it owns from now on and
// closes; `path` names it. Null when the handle cannot be wrapped; the
// handle is closed then too.
std::unique_ptr<QFile> readingFileOverHandle(void *handle, const QString &path);

} // namespace viewer
