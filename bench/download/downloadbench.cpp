// Memory of one long download. Two roles, run as two processes by run.sh so
// that the server's memory is not counted:
//
//   sitegauge-bench-download serve BYTES
//       serves BYTES of generated body at /body on 127.0.0.1, prints
//       "port N" and runs until killed;
//   sitegauge-bench-download fetch URL BYTES
//       downloads URL with a DownloadJob, the way the viewer does, into a
//       temporary folder and reports its own peak resident memory (VmHWM)
//       before and after.

#include "../viewer/benchfigures.h"

#include "downloadjob.h"
#include "errors.h"
#include "requesturl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace viewer;

namespace {

constexpr qint64 WarmUpBytes = 1 << 20;
constexpr qint64 AllowedRiseKiB = 16 * 1024;

int serve(qint64 bytes)
{
    // One 64 KiB block of a repeating pattern, sent over and over.
    std::vector<char> block(64 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xFF);

    httplib::Server server;
    server.Get(R"(/body(/\d+)?)", [&](const httplib::Request &request, httplib::Response &response) {
        const qint64 size = request.matches[1].length() > 0 ? std::stoll(request.matches[1].str().substr(1)) : bytes;
        response.set_content_provider(size_t(size), "application/octet-stream",
                                      [&block](size_t offset, size_t length, httplib::DataSink &sink) {
                                          const size_t start = offset % block.size();
                                          const size_t piece = std::min(length, block.size() - start);
                                          return sink.write(block.data() + start, piece);
                                      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

bool fetchInto(const QString &url, const QString &path, qint64 expected, double *seconds)
{
    QElapsedTimer clock;
    clock.start();
    DownloadJob job(requestUrlFromAddress(url), path);
    QEventLoop loop; // the program's only loop, as the window's would be
    QObject::connect(&job, &DownloadJob::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.outcome() == DownloadJob::Outcome::FileError)
        std::rethrow_exception(job.error());
    if (job.outcome() != DownloadJob::Outcome::Written) {
        std::fprintf(stderr, "not connected: %s\n", qPrintable(url));
        return false;
    }
    *seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 size = QFileInfo(path).size();
    if (size != expected) {
        std::fprintf(stderr, "%s: %lld bytes written, %lld expected\n", qPrintable(path), qint64(size),
                     qint64(expected));
        return false;
    }
    return true;
}

int fetch(const QString &url, qint64 bytes)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", qPrintable(folder.errorString()));
        return 1;
    }
    const QString path = folder.filePath(QStringLiteral("temp.png"));

    const qint64 idleRss = statusKiB("VmRSS");
    const qint64 idlePeak = statusKiB("VmHWM");
    if (idleRss < 0 || idlePeak < 0) {
        std::fprintf(stderr, "cannot read VmRSS and VmHWM from /proc/self/status\n");
        return 1;
    }

    // A small download first, so that the figures after it show what the
    // length of the body costs, apart from Qt Network starting up.
    double seconds = 0;
    if (!fetchInto(url + QStringLiteral("/%1").arg(WarmUpBytes), path, WarmUpBytes, &seconds))
        return 1;
    const qint64 warmPeak = statusKiB("VmHWM");

    if (!fetchInto(url, path, bytes, &seconds))
        return 1;
    const qint64 peak = statusKiB("VmHWM");
    QFile::remove(path);

    const qint64 rise = peak - idlePeak;
    std::printf("body                  %lld bytes (%.0f MiB) in %.2f s, %.0f MiB/s\n", qint64(bytes),
                double(bytes) / (1 << 20), seconds, double(bytes) / (1 << 20) / seconds);
    std::printf("idle RSS              %lld KiB (peak so far %lld KiB)\n", idleRss, idlePeak);
    std::printf("peak after 1 MiB      %lld KiB (+%lld KiB: Qt Network starting up)\n", warmPeak, warmPeak - idlePeak);
    std::printf("peak after the body   %lld KiB (+%lld KiB over the 1 MiB download)\n", peak, peak - warmPeak);
    std::printf("rise over idle        %lld KiB = %.1f MiB\n", rise, double(rise) / 1024);
    std::printf("within 16 MiB         %s\n", rise <= AllowedRiseKiB ? "yes" : "NO");
    return rise <= AllowedRiseKiB ? 0 : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    try {
        if (arguments.size() == 3 && arguments[1] == QLatin1String("serve"))
            return serve(arguments[2].toLongLong());
        if (arguments.size() == 4 && arguments[1] == QLatin1String("fetch"))
            return fetch(arguments[2], arguments[3].toLongLong());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s serve BYTES | fetch URL BYTES\n", argv[0]);
    return 64;
}
