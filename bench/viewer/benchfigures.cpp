/*
 * Gives the statistics of a Timings, printing helpers and a reader for /proc/self/status. minimum,
 * median and maximum return 0 when there are no samples. summary shows them with one decimal.
 */
#include "benchfigures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>


double Timings::minimum() const
{
    return milliseconds.isEmpty() ? 0 : *std::min_element(milliseconds.begin(), milliseconds.end());
}

double Timings::maximum() const
{
    return milliseconds.isEmpty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
}

double Timings::median() const
{
    if (milliseconds.isEmpty())
        return 0;
    QList<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype middle = sorted.size() / 2;
    // {5,1,3} sorts to {1,3,5}, and middle 1 picks 3.
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

QString Timings::summary() const
{
    return QStringLiteral("min %1  median %2  max %3 ms (%4 runs)")
        .arg(minimum(), 0, 'f', 1)
        .arg(median(), 0, 'f', 1)
        .arg(maximum(), 0, 'f', 1)
        .arg(milliseconds.size());
}

void printLine(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    // Flushing shows each line at once even when stdout is a pipe.
    std::fflush(stdout);
}

qint64 statusKiB(const char *field)
{
    // Not QFile::atEnd(): files under /proc report a size of 0.
    std::ifstream status("/proc/self/status");
    // The colon is part of the prefix, so "VmRSS" matches only the field of that exact name.
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    // Also reached when the file cannot be opened, because getline fails at once.
    return -1;
}
