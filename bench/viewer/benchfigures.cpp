#include "benchfigures.h"

#include <algorithm>
#include <cstdio>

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
    std::fflush(stdout);
}
