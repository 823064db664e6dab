#pragma once

// Timings of repeated runs and the way the benchmarks print them, and the
// process's own memory figures.

#include <QList>
#include <QString>


struct Timings
{
    QList<double> milliseconds;

    double minimum() const;
    double median() const;
    double maximum() const;
    // "min 1.23  median 1.30  max 1.52 ms (15 runs)"
    QString summary() const;
};

void printLine(const QString &text);

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 if missing.
qint64 statusKiB(const char *field);
