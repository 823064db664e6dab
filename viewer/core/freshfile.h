#pragma once

// Creating a file for writing that nobody else prepared.

#include <QFile>

#include <memory>

// Creates the file at `path` anew, opened write-only and unbuffered. Whatever
// regular file or symbolic link stands there is removed first, and the file
// is then created exclusively, so a link is replaced, never followed, and its
// target stays untouched. Something else standing there (a device, a pipe)
// is opened in place, still without following a link. Throws InOutError
// (errors.h) with the operation "create" when the file cannot be made.
// The QFile returned may not know its name: address the path itself.
std::unique_ptr<QFile> createFreshFile(const QString &path);
