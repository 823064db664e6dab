// The viewer's fetch, measured where it used to hurt, each against the way
// it was done before:
//
//   sitegauge-bench-fetch gzip RUNS
//       a 200 MiB body sent gzip-coded (about 200 KB on the wire) from a
//       local server: a plain Qt request with Qt's own Accept-Encoding, which
//       inflates it in memory, against the viewer's DownloadJob, which asks
//       for the body as sent and writes it. Time to the end, and peak memory.
//   sitegauge-bench-fetch decode RUNS
//       a picture that decodes to the 1 GiB limit: the longest the event
//       loop of the asking thread goes without turning, decoded on that
//       thread against PngDecodeJob's worker thread.

#include "../viewer/benchfigures.h"

#include "downloadjob.h"
#include "pngdecodejob.h"
#include "pngimage.h"
#include "requesturl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace viewer;

namespace {

// Resets the peak so each run's own shows (Linux: writing 5 to clear_refs).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string gzipOfZeros(size_t size)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(size, '\0');
    std::string out(deflateBound(&stream, uLong(size)), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Runs the event loop until `done` is emitted by `sender` (true) or
// `limitMs` have passed (false).
template <typename Sender, typename Signal>
bool waitFor(Sender *sender, Signal done, int limitMs = 600000)
{
    QEventLoop loop;
    bool ended = false;
    QObject::connect(sender, done, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

// How long the request with Qt's defaults is given before it counts as hung.
constexpr int HungAfterMs = 10000;

int gzipBench(int runs)
{
    const std::string coded = gzipOfZeros(size_t(200) << 20);
    httplib::Server server;
    server.Get("/graph", [&](const httplib::Request &, httplib::Response &response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(coded, "image/png");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString address = QStringLiteral("http://127.0.0.1:%1/graph").arg(port);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("temp.png"));
    QNetworkAccessManager manager;
    printLine(QStringLiteral("body: %1 KiB gzip-coded, 200 MiB inflated").arg(coded.size() / 1024));

    Timings beforeTime, afterTime;
    QList<double> beforePeak, afterPeak;
    qint64 beforeBytes = 0, afterBytes = 0;
    int beforeHung = 0;
    for (int run = 0; run < runs; ++run) {
        // Before: Qt's defaults, which ask for gzip and inflate the answer.
        resetPeak();
        const qint64 idle = statusKiB("VmHWM");
        QElapsedTimer clock;
        clock.start();
        QNetworkRequest request(requestUrlFromAddress(address));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = manager.get(request);
        reply->setReadBufferSize(64 * 1024);
        qint64 got = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { got += reply->readAll().size(); });
        const bool ended = waitFor(reply, &QNetworkReply::finished, HungAfterMs);
        got += reply->readAll().size();
        if (!ended) {
            beforeHung += 1;
            reply->abort();
        }
        beforeTime.milliseconds.append(double(clock.nsecsElapsed()) / 1e6);
        beforePeak.append(double(statusKiB("VmHWM") - idle) / 1024);
        beforeBytes = got;
        reply->deleteLater();

        // After: the viewer's job, the body as sent.
        resetPeak();
        const qint64 idleAfter = statusKiB("VmHWM");
        clock.restart();
        DownloadJob job(requestUrlFromAddress(address), path);
        job.start();
        waitFor(&job, &DownloadJob::finished);
        afterTime.milliseconds.append(double(clock.nsecsElapsed()) / 1e6);
        afterPeak.append(double(statusKiB("VmHWM") - idleAfter) / 1024);
        afterBytes = QFile(path).size();
        if (job.outcome() != DownloadJob::Outcome::Written) {
            std::fprintf(stderr, "the download job did not write the body\n");
            return 1;
        }
    }
    Timings beforeMemory{beforePeak}, afterMemory{afterPeak};
    printLine(QStringLiteral("Qt's defaults   %1 bytes read; %2 of %3 runs hung (no end within %4 s); time %5")
                  .arg(beforeBytes)
                  .arg(beforeHung)
                  .arg(runs)
                  .arg(HungAfterMs / 1000)
                  .arg(beforeTime.summary()));
    printLine(QStringLiteral("                peak rise %1")
                  .arg(beforeMemory.summary().replace(QLatin1String(" ms"), QLatin1String(" MiB"))));
    printLine(QStringLiteral("DownloadJob     %1 bytes written; time %2").arg(afterBytes).arg(afterTime.summary()));
    printLine(QStringLiteral("                peak rise %1")
                  .arg(afterMemory.summary().replace(QLatin1String(" ms"), QLatin1String(" MiB"))));
    server.stop();
    serving.join();
    return 0;
}

// The longest time between two turns of this thread's event loop while
// `work` runs, and how long the work took.
struct Stall
{
    double longestGapMs = 0;
    double totalMs = 0;
};

int decodeBench(int runs)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.png"));
    {
        // 16384 x 16384 grey: exactly the 1 GiB allowed once decoded.
        QImage grey(16384, 16384, QImage::Format_Grayscale8);
        grey.fill(0x40);
        if (!grey.save(path, "PNG", 0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        printLine(
            QStringLiteral("picture: 16384 x 16384, %1 KiB on disk, 1024 MiB decoded").arg(QFile(path).size() / 1024));
    }

    // Ticks every millisecond; the gaps between them are how long the
    // thread's events waited.
    auto measure = [](const std::function<void()> &start, const std::function<bool()> &finished) {
        Stall stall;
        QElapsedTimer clock, sinceTick;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            stall.longestGapMs = std::max(stall.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (finished())
                loop.quit();
        });
        ticker.start(1);
        poll.start(1);
        clock.start();
        sinceTick.start();
        QTimer::singleShot(0, start);
        loop.exec();
        stall.totalMs = double(clock.nsecsElapsed()) / 1e6;
        return stall;
    };

    Timings onThreadGap, onThreadTotal, workerGap, workerTotal;
    for (int run = 0; run < runs; ++run) {
        bool done = false;
        PngImage picture;
        const Stall before = measure(
            [&] {
                picture.loadFromFile(path);
                done = true;
            },
            [&] { return done; });
        if (picture.width() != 16384)
            return 1;
        picture = PngImage();
        onThreadGap.milliseconds.append(before.longestGapMs);
        onThreadTotal.milliseconds.append(before.totalMs);

        PngDecodeJob job(path);
        bool finished = false;
        QObject::connect(&job, &PngDecodeJob::finished, [&] { finished = true; });
        const Stall after = measure([&] { job.start(); }, [&] { return finished; });
        if (!job.succeeded())
            return 1;
        workerGap.milliseconds.append(after.longestGapMs);
        workerTotal.milliseconds.append(after.totalMs);
    }
    printLine(QStringLiteral("on the asking thread   longest stall %1").arg(onThreadGap.summary()));
    printLine(QStringLiteral("                       decode        %1").arg(onThreadTotal.summary()));
    printLine(QStringLiteral("PngDecodeJob           longest stall %1").arg(workerGap.summary()));
    printLine(QStringLiteral("                       decode        %1").arg(workerTotal.summary()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int runs = arguments.size() == 3 ? arguments[2].toInt() : 0;
    if (runs > 0 && arguments[1] == QLatin1String("gzip"))
        return gzipBench(runs);
    if (runs > 0 && arguments[1] == QLatin1String("decode"))
        return decodeBench(runs);
    std::fprintf(stderr, "usage: %s gzip RUNS | decode RUNS\n", argv[0]);
    return 64;
}
