#pragma once

// Where a fetch writes the answer before it is decoded.

#include <QString>

// The file name every fetch uses.
inline constexpr char TemporaryGraphFileName[] = "temp.png";

// The program's folder when it is a folder this user can write into, so a
// build tree or a portable copy keeps the file beside the program; otherwise
// the user's cache folder (QStandardPaths::CacheLocation), as for a copy
// installed into a folder owned by another user or mounted read-only.
QString temporaryGraphFolder(const QString &programFolder);

// temporaryGraphFolder() followed by TemporaryGraphFileName.
QString temporaryGraphPath(const QString &programFolder);
