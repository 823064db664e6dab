#pragma once

#include <QSize>
#include <QString>


// Time from starting a process to its first painted window: the viewer's
// main window against a bare Qt window of the same size, each in fresh
// processes of this program.

// The parent: starts `runs` children of each kind and prints the figures.
int runStartupBench(const QString &program, int runs);

// A child: shows the window ("viewer", or "bare" of the given size), prints
// "painted WxH on PLATFORM" once it has been painted and flushed, and ends.
int runStartupChild(int argc, char *argv[], const QString &kind, QSize size);
