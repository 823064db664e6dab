#pragma once

#include <QFont>
#include <QStringList>

namespace viewer {

// The main window's fonts: its text, and the bold link in its status bar.
QFont windowFont();
QFont linkFont();

// The wanted families the system has, in their order; all of them when it
// has none. Qt works out substitutes (a slow fontconfig sort) for every
// absent family a font asks for, even when a later one is present.
QStringList presentFontFamilies(const QStringList &wanted);

} // namespace viewer
