#pragma once

// Runs one DownloadJob to its end for a test, the way the window does: the
// test's own event loop turns while the job works.

#include "downloadjob.h"
#include "requesturl.h"

#include <QSignalSpy>
#include <QtTest>

#include <exception>

using namespace viewer;

struct DownloadRun
{
    DownloadJob::Outcome outcome = DownloadJob::Outcome::Running;
    std::exception_ptr error;

    bool written() const { return outcome == DownloadJob::Outcome::Written; }
};

inline DownloadRun runDownload(const QString &address, const QString &destination,
                               const DownloadOptions &options = DownloadOptions())
{
    DownloadJob job(requestUrlFromAddress(address), destination, options);
    QSignalSpy finished(&job, &DownloadJob::finished);
    job.start();
    if (finished.isEmpty() && !finished.wait(60000))
        return {};
    if (finished.size() != 1)
        return {};
    return {job.outcome(), job.error()};
}
