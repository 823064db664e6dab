#pragma once

// Where a fetch writes the answer before it is decoded.

#include <QString>
#include <QStringList>

#include <memory>

namespace viewer {

class FreshFile;

// The file name every fetch uses.
inline constexpr char kTemporaryGraphFileName[] = "temp.png";

// The program's folder when it is a folder this user can write into, so a
// build tree or a portable copy keeps the file beside the program; otherwise
// the user's cache folder (QStandardPaths::CacheLocation), as for a copy
// installed into a folder owned by another user or mounted read-only.
QString temporaryGraphFolder(const QString &programFolder);

// temporaryGraphFolder() followed by kTemporaryGraphFileName.
QString temporaryGraphPath(const QString &programFolder);

// Both places the file may stand: beside the program and in the cache
// folder, whichever is used now.
QStringList temporaryGraphPlaces(const QString &programFolder);

// Creates the temporary file (freshfile.h) at temporaryGraphPath(), or in
// the cache folder when it cannot be made there (a folder or an immutable
// file stands at that name). Throws the InOutError of the last place tried.
std::unique_ptr<FreshFile> createTemporaryGraphFile(const QString &programFolder);

// Whether saving to `path` would write over one of temporaryGraphPlaces():
// the same name in the same folder, links and "." or ".." resolved.
bool isTemporaryGraphName(const QString &path, const QString &programFolder);

} // namespace viewer
