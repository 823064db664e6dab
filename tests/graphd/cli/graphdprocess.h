#pragma once

// Runs the real sitegauge-graphd program for the command-line suites.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace graphdtest {

inline const QString kProgram = QStringLiteral(SITEGAUGE_GRAPHD_PATH);

struct Finished
{
    bool ended = false; // exited by itself within the time allowed
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end; one that has not ended within `timeoutMs` is
// killed and reported as not ended.
inline Finished runToEnd(const QStringList &args, int timeoutMs = 20000)
{
    QProcess process;
    process.start(kProgram, args);
    Finished finished;
    finished.ended = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!finished.ended && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    finished.exitCode = finished.ended ? process.exitCode() : -1;
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    if (!finished.ended)
        finished.err += QStringLiteral("\n[sitegauge-graphd %1 did not end by itself within %2 ms]")
                            .arg(args.join(' '))
                            .arg(timeoutMs);
    return finished;
}

// Reads stderr until a line matching `pattern` has come; returns its first capture.
inline QString waitForLine(QProcess &process, QString &seen, const QRegularExpression &pattern, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const bool running = process.state() != QProcess::NotRunning;
        seen += QString::fromUtf8(process.readAllStandardError());
        const QRegularExpressionMatch match = pattern.match(seen);
        if (match.hasMatch())
            return match.captured(1);
        if (!running || timer.elapsed() >= timeoutMs)
            return {};
        process.waitForReadyRead(100);
    }
}

} // namespace graphdtest
