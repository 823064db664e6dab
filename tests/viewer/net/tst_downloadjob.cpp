// DownloadJob against a real HTTP server on 127.0.0.1: bodies of every kind
// land in the file byte for byte and exactly as sent, a missing connection
// leaves the destination alone, stalls and breaks keep what arrived, file
// errors name the file, a full disk is named and left as free as before, a
// link at the destination is replaced, cookies are neither kept nor sent, and
// an abort removes what was begun.

#include "downloadrun.h"
#include "errors.h"
#include "freshfile.h"
#include "gzipcoding.h"
#include "pngfixture.h"
#include "scriptedanswerserver.h"
#include "smalldisk.h"
#include "testhttpserver.h"
#include "underwine.h"
#ifdef Q_OS_WIN
#include "windowsfile.h"

#include <windows.h>
#endif

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace viewer;

using namespace std::chrono_literals;

namespace {

QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + '>';
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

const QByteArray PreviousContent = patternBytes(6000, 99); // longer than most answers

} // namespace

class TestDownloadJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writesBody_data();
    void writesBody();
    void notConnected_data();
    void notConnected();
    void stalledTransferKeepsWhatArrived();
    void fileErrors_data();
    void fileErrors();
    void fullDiskIsNamedAndLeftAsFree();
    void writtenFileIsHandedOverOpen();
    void cookiesAreNeitherKeptNorSent();
    void bodyIsWrittenAsSent();
    void linkAtDestinationIsReplaced();
    void abortRemovesWhatWasBegun();
    void headFloodFailsAndClosesAtOnce_data();
    void headFloodFailsAndClosesAtOnce();
    void headAtItsLimitIsTaken();
    void plainRequestGoesThroughTheSystemProxy();
    void endedTransferClosesItsConnectionAtOnce_data();
    void endedTransferClosesItsConnectionAtOnce();
    void startDoesNotWait();

private:
    QString destination() const { return m_dir->filePath(QStringLiteral("temp.png")); }
    QStringList seenTargets() const
    {
        QStringList targets;
        for (const auto &request : m_server.requests())
            targets.append(QString::fromStdString(request.target));
        return targets;
    }
    QString address(const char *path) const { return QString::fromStdString(m_server.url(path)); }

    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_png;
    QByteArray m_large;
    QByteArray m_gzip;
    std::atomic_bool m_trickling{false};
};

void TestDownloadJob::initTestCase()
{
    m_png = PngBytes::file(PngPicture::pattern(40, 30, 2, 8, false));
    m_large = patternBytes(5 * 1024 * 1024 + 17, 7);
    // 64 MiB of zeros in about 64 KB: inflated in memory it would be huge.
    m_gzip = gzipped(QByteArray(64 * 1024 * 1024, '\0'));
    QVERIFY(!m_gzip.isEmpty() && m_gzip.size() < 1024 * 1024);

    m_server.get("/png", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(toStd(m_png), "image/png");
    });
    m_server.get("/missing", [](const httplib::Request &, httplib::Response &response) {
        response.status = 404;
        response.set_content("<html><body>No such graph</body></html>", "text/html");
    });
    m_server.get("/empty",
                 [](const httplib::Request &, httplib::Response &response) { response.set_content("", "image/png"); });
    m_server.get(R"(/exact/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        const auto size = std::stoll(request.matches[1]);
        response.set_content(toStd(patternBytes(size, 3)), "application/octet-stream");
    });
    m_server.get("/large", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(toStd(m_large), "application/octet-stream");
    });
    m_server.get("/chunked", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
            if (offset >= 3000) {
                sink.done();
                return true;
            }
            const QByteArray piece = patternBytes(3000, 5).mid(qsizetype(offset), 700);
            return sink.write(piece.constData(), size_t(piece.size()));
        });
    });
    m_server.get("/slow", [](const httplib::Request &, httplib::Response &response) {
        // Ten pieces 60 ms apart: the body comes over time, without a stall.
        response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
            if (offset >= 10 * 100) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(60ms);
            const QByteArray piece = patternBytes(1000, 11).mid(qsizetype(offset), 100);
            return sink.write(piece.constData(), size_t(piece.size()));
        });
    });
    m_server.get("/cut", [](const httplib::Request &, httplib::Response &response) {
        // Announces 100000 bytes, sends 40000 and closes the connection.
        response.set_content_provider(100000, "image/png", [](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset >= 40000)
                return false;
            const QByteArray piece = patternBytes(40000, 13);
            return sink.write(piece.constData(), size_t(piece.size()));
        });
    });
    m_server.get("/cookie", [](const httplib::Request &, httplib::Response &response) {
        response.set_header("Set-Cookie", "session=kept; Path=/");
        response.set_content("with a cookie", "text/plain");
    });
    m_server.get("/cookie-redirect", [](const httplib::Request &, httplib::Response &response) {
        response.set_header("Set-Cookie", "hop=kept; Path=/");
        response.set_redirect("/png", 302);
    });
    m_server.get("/redirect",
                 [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/png", 302); });
    m_server.get("/moved", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/redirect", 301);
    });
    m_server.get("/relative", [](const httplib::Request &, httplib::Response &response) {
        response.status = 307;
        response.set_header("Location", "exact/1024");
    });
    m_server.get("/absolute", [this](const httplib::Request &, httplib::Response &response) {
        response.status = 303;
        response.set_header("Location", m_server.url("/chunked?from=absolute"));
    });
    m_server.get("/nolocation", [](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_content("moved, but nowhere", "text/plain");
    });
    m_server.get("/elsewhere", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("ftp://127.0.0.1/graph", 302);
        response.set_content("not followed", "text/plain");
    });
    m_server.get("/loop", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/loop", 302);
        response.set_content("round and round", "text/plain");
    });
    m_server.get("/silent", [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(1500ms); // no headers until long after the time-out
        response.set_content("late", "text/plain");
    });
    m_server.get("/gzip", [this](const httplib::Request &, httplib::Response &response) {
        // Coded whatever the request asked for, as a broken server may.
        response.set_header("Content-Encoding", "gzip");
        response.set_content(toStd(m_gzip), "image/png");
    });
    m_server.get("/trickle", [this](const httplib::Request &, httplib::Response &response) {
        // One byte every 50 ms for as long as the test wants, then the end.
        m_trickling = true;
        response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink &sink) {
            if (!m_trickling) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return sink.write("t", 1);
        });
    });
    m_server.get("/stall", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
            if (offset == 0) {
                const QByteArray piece = patternBytes(500, 17);
                return sink.write(piece.constData(), size_t(piece.size()));
            }
            std::this_thread::sleep_for(1500ms); // then nothing for longer than the time-out
            const QByteArray rest(500, 'x');
            sink.write(rest.constData(), size_t(rest.size()));
            sink.done();
            return true;
        });
    });
}

void TestDownloadJob::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server.clearRequests();
}

void TestDownloadJob::writesBody_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("targets"); // every request the server must see

    QTest::newRow("PNG") << QByteArray("/png") << m_png << QStringList{"/png"};
    QTest::newRow("404 with a body is written like any other")
        << QByteArray("/missing") << QByteArray("<html><body>No such graph</body></html>") << QStringList{"/missing"};
    QTest::newRow("empty body") << QByteArray("/empty") << QByteArray() << QStringList{"/empty"};
    for (int size : {1, 1023, 1024, 1025, 2048, 2049}) {
        const QByteArray path = "/exact/" + QByteArray::number(size);
        QTest::addRow("%d bytes", size) << path << patternBytes(size, 3) << QStringList{QString::fromLatin1(path)};
    }
    QTest::newRow("5 MiB") << QByteArray("/large") << m_large << QStringList{"/large"};
    QTest::newRow("chunked") << QByteArray("/chunked") << patternBytes(3000, 5) << QStringList{"/chunked"};
    QTest::newRow("body arriving slowly") << QByteArray("/slow") << patternBytes(1000, 11) << QStringList{"/slow"};
    QTest::newRow("cut off mid-body keeps what arrived")
        << QByteArray("/cut") << patternBytes(40000, 13) << QStringList{"/cut"};
    QTest::newRow("redirect followed") << QByteArray("/redirect") << m_png << QStringList{"/redirect", "/png"};
    QTest::newRow("two redirects followed")
        << QByteArray("/moved") << m_png << QStringList{"/moved", "/redirect", "/png"};
    QTest::newRow("relative redirect") << QByteArray("/relative") << patternBytes(1024, 3)
                                       << QStringList{"/relative", "/exact/1024"};
    QTest::newRow("absolute redirect") << QByteArray("/absolute") << patternBytes(3000, 5)
                                       << QStringList{"/absolute", "/chunked?from=absolute"};
    QTest::newRow("redirect status without a Location is the answer")
        << QByteArray("/nolocation") << QByteArray("moved, but nowhere") << QStringList{"/nolocation"};
    QTest::newRow("redirect out of http is the answer")
        << QByteArray("/elsewhere") << QByteArray("not followed") << QStringList{"/elsewhere"};
    QStringList loop;
    for (int i = 0; i <= 50; ++i)
        loop.append(QStringLiteral("/loop"));
    QTest::newRow("redirect loop: after 50 redirects the answer is taken")
        << QByteArray("/loop") << QByteArray("round and round") << loop;
}

void TestDownloadJob::writesBody()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, targets);

    // An earlier file stands there: it must be truncated, not overwritten in place.
    writeFile(destination(), PreviousContent);

    QVERIFY(runDownload(address(path.constData()), destination()).written());
    const QByteArray written = readFile(destination());
    QCOMPARE(written.size(), body.size());
    QVERIFY(written == body);

    // The server records a request once its answer is out, so give it a moment.
    QTRY_COMPARE(seenTargets(), targets);
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const auto &request : m_server.requests()) {
        QCOMPARE(QString::fromStdString(request.method), QStringLiteral("GET"));
        QCOMPARE(QString::fromStdString(request.userAgent), programName);
        QCOMPARE(QString::fromStdString(request.acceptEncoding), QStringLiteral("identity"));
    }
    QVERIFY(QFileInfo(destination()).isFile() && !QFileInfo(destination()).isSymLink());
}

void TestDownloadJob::notConnected_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("maximumMilliseconds");

    // A port nobody listens on: one the system handed out and took back.
    int freePort = 0;
    {
        TestHttpServer closed;
        freePort = closed.port();
    }
    const QString refused = QStringLiteral("http://127.0.0.1:%1/graph?w=640").arg(freePort);
    QTest::newRow("refused, no file") << refused << false << 5000;
    QTest::newRow("refused, earlier file stays") << refused << true << 5000;
    QTest::newRow("unresolvable host") << QStringLiteral("http://no-such-host.invalid/graph") << false << 5000;
    // No headers within the 300 ms time-out: the server answers only after 1.5 s.
    QTest::newRow("no headers in time") << address("/silent") << true << 1200;
}

void TestDownloadJob::notConnected()
{
    QFETCH(QString, address);
    QFETCH(bool, fileExists);
    QFETCH(int, maximumMilliseconds);

    if (fileExists)
        writeFile(destination(), PreviousContent);

    DownloadOptions options;
    options.connectTimeout = 300ms;
    options.stallTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runDownload(address, destination(), options).outcome, DownloadJob::Outcome::NotConnected);
    QVERIFY2(clock.elapsed() < maximumMilliseconds, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(QFileInfo::exists(destination()), fileExists);
    if (fileExists)
        QVERIFY(readFile(destination()) == PreviousContent);
}

void TestDownloadJob::stalledTransferKeepsWhatArrived()
{
    DownloadOptions options;
    options.connectTimeout = 5s;
    options.stallTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runDownload(address("/stall"), destination(), options).written());
    QVERIFY2(clock.elapsed() < 1300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(readFile(destination()) == patternBytes(500, 17));
}

void TestDownloadJob::fileErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason");

    // Root passes permission bits, but not a file standing where a folder must
    // be; each system names that in its own words.
#ifdef Q_OS_WIN
    const QString notAFolder = windowsErrorMessage(ERROR_PATH_NOT_FOUND);
#else
    const QString notAFolder = QStringLiteral("Not a directory");
#endif
    QTest::newRow("folder is a regular file")
        << QStringLiteral("a file/temp.png") << QStringLiteral("create") << notAFolder;
    QTest::newRow("destination is a folder")
        << QStringLiteral("a folder") << QStringLiteral("create") << QStringLiteral("directory");
}

void TestDownloadJob::fileErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, reason);

    writeFile(m_dir->filePath(QStringLiteral("a file")), "not a folder");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("a folder")));
    const QString target = m_dir->filePath(path);

    const DownloadRun run = runDownload(address("/png"), target);
    QCOMPARE(run.outcome, DownloadJob::Outcome::FileError);
    QVERIFY(run.error);
    try {
        std::rethrow_exception(run.error);
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), target);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        const QString expected = QStringLiteral("Cannot %1 file \"%2\": ").arg(operation, target);
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(expected), error.what());
    }
    // The address had been opened before the file was touched.
    QTRY_COMPARE(m_server.requests().size(), size_t(1));

    // And the next download goes on normally.
    QVERIFY(runDownload(address("/png"), destination()).written());
    QVERIFY(readFile(destination()) == m_png);
}

void TestDownloadJob::fullDiskIsNamedAndLeftAsFree()
{
    const QString folder = m_dir->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    SmallDisk disk(folder, 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("cannot mount a small disk here (needs root and mount(8))");
    const qint64 freeBefore = disk.freeBytes();
    const QString target = QDir(folder).filePath(QStringLiteral("temp.png"));

    // 5 MiB onto a 1 MiB disk.
    const DownloadRun run = runDownload(address("/large"), target);
    QCOMPARE(run.outcome, DownloadJob::Outcome::FileError);
    try {
        std::rethrow_exception(run.error);
    } catch (const InOutError &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Cannot write file \"%1\": No space left on device").arg(target));
    }
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(disk.freeBytes(), freeBefore);

    // A body that fits goes on normally.
    QVERIFY(runDownload(address("/png"), target).written());
    QVERIFY(readFile(target) == m_png);
}

void TestDownloadJob::writtenFileIsHandedOverOpen()
{
    DownloadJob job(requestUrlFromAddress(address("/png")), destination());
    QSignalSpy finished(&job, &DownloadJob::finished);
    job.start();
    QVERIFY(finished.wait(30000));
    QCOMPARE(job.outcome(), DownloadJob::Outcome::Written);
    QCOMPARE(job.destinationPath(), destination());
    std::unique_ptr<FreshFile> file = job.takeFile();
    QVERIFY(file);
    QVERIFY(!job.takeFile());
    // Read through the open file, whatever is put at the name meanwhile. On
    // Windows the open file keeps its name: nothing can take its place.
#ifdef Q_OS_WIN
    QVERIFY(!QFile::remove(destination()));
#else
    QVERIFY(QFile::remove(destination()));
    writeFile(destination(), "planted");
#endif
    try {
        QVERIFY(file->openForReading()->readAll() == m_png);
    } catch (const InOutError &error) {
        QFAIL(error.what());
    }

    // Only a written file is handed over.
    DownloadJob refused(requestUrlFromAddress(address("/png")), m_dir->filePath("gone/temp.png"));
    QSignalSpy refusedFinished(&refused, &DownloadJob::finished);
    refused.start();
    QVERIFY(refusedFinished.wait(30000));
    QCOMPARE(refused.outcome(), DownloadJob::Outcome::FileError);
    QVERIFY(!refused.takeFile());
}

void TestDownloadJob::cookiesAreNeitherKeptNorSent()
{
    // Cookies set by an answer, and by a redirect on the way to another.
    QVERIFY(runDownload(address("/cookie"), destination()).written());
    QVERIFY(runDownload(address("/cookie-redirect"), destination()).written());
    QVERIFY(runDownload(address("/png"), destination()).written());
    QTRY_COMPARE(m_server.requests().size(), size_t(4));
    for (const auto &request : m_server.requests())
        QVERIFY2(request.cookie.empty(), (request.target + " sent Cookie: " + request.cookie).c_str());
}

void TestDownloadJob::bodyIsWrittenAsSent()
{
    // A coded answer is not decoded, neither in memory nor on the way to the
    // file: the file holds the server's bytes, whatever they inflate to.
    QVERIFY(runDownload(address("/gzip"), destination()).written());
    const QByteArray written = readFile(destination());
    QCOMPARE(written.size(), m_gzip.size());
    QVERIFY(written == m_gzip);
    QTRY_COMPARE(m_server.requests().size(), size_t(1));
    QCOMPARE(m_server.requests().front().acceptEncoding, std::string("identity"));
}

void TestDownloadJob::linkAtDestinationIsReplaced()
{
    // A link planted where the file goes, to a file and to nowhere.
    const QString target = m_dir->filePath(QStringLiteral("target"));
    writeFile(target, PreviousContent);
    const QString dangling = m_dir->filePath(QStringLiteral("nowhere/at/all"));
    for (const QString &pointsTo : {target, dangling}) {
        QFile::remove(destination());
        QVERIFY(QFile::link(pointsTo, destination()));
        QVERIFY(runDownload(address("/png"), destination()).written());

        const QFileInfo written(destination());
        QVERIFY2(!written.isSymLink(), qPrintable(pointsTo));
        QVERIFY(written.isFile());
        QVERIFY(readFile(destination()) == m_png);
        QVERIFY(readFile(target) == PreviousContent);
        QVERIFY(!QFileInfo::exists(dangling));
    }
}

void TestDownloadJob::abortRemovesWhatWasBegun()
{
    DownloadJob job(requestUrlFromAddress(address("/trickle")), destination());
    QSignalSpy finished(&job, &DownloadJob::finished);
    job.start();
    QTRY_VERIFY(QFileInfo(destination()).size() >= 3); // the body has begun to arrive
    QVERIFY(job.isRunning());

    job.abort();
    QCOMPARE(job.outcome(), DownloadJob::Outcome::Aborted);
    QVERIFY(!job.isRunning());
    QVERIFY(!QFileInfo::exists(destination()));
    m_trickling = false;
    // Nothing arrives after the abort: no signal, no file.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFileInfo::exists(destination()));

    // An abort before any answer leaves the path untouched.
    writeFile(destination(), PreviousContent);
    DownloadJob early(requestUrlFromAddress(address("/silent")), destination());
    early.start();
    early.abort();
    QCOMPARE(early.outcome(), DownloadJob::Outcome::Aborted);
    QVERIFY(readFile(destination()) == PreviousContent);
}

void TestDownloadJob::startDoesNotWait()
{
    // start() only sends: the answer, which takes 600 ms, comes through the
    // caller's own event loop afterwards.
    DownloadJob job(requestUrlFromAddress(address("/slow")), destination());
    QSignalSpy finished(&job, &DownloadJob::finished);
    job.start();
    QVERIFY(job.isRunning());
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFileInfo::exists(destination()));
    QVERIFY(finished.wait(30000));
    QCOMPARE(job.outcome(), DownloadJob::Outcome::Written);
    const std::unique_ptr<FreshFile> file = job.takeFile();
    QVERIFY(file);
    QVERIFY(file->openForReading()->readAll() == patternBytes(1000, 11));
}

void TestDownloadJob::headFloodFailsAndClosesAtOnce_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("repeated");

    QTest::newRow("1 KB header lines") << QByteArray("HTTP/1.1 200 OK\r\n")
                                       << "X-Flood: " + QByteArray(1014, 'f') + "\r\n";
    QTest::newRow("one endless header line") << QByteArray("HTTP/1.1 200 OK\r\nX-Flood: ") << QByteArray(1024, 'f');
    QTest::newRow("interim answers without end") << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n");
}

void TestDownloadJob::headFloodFailsAndClosesAtOnce()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeated);

    // Up to 300 MiB of head, for as long as the client reads it.
    ScriptedAnswerServer flood({start, repeated, 300LL * 1024 * 1024});
    writeFile(destination(), PreviousContent);
    QElapsedTimer clock;
    clock.start();
    const QString floodAddress = flood.url("/graph?w=640");
    const DownloadRun run = runDownload(floodAddress, destination());
    QCOMPARE(run.outcome, DownloadJob::Outcome::BadAnswer);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    try {
        std::rethrow_exception(run.error);
    } catch (const AnswerError &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Cannot read the answer from \"%1\": its headers are longer than 65536 bytes")
                     .arg(floodAddress));
    }
    // The file was not touched.
    QVERIFY(readFile(destination()) == PreviousContent);

    // The connection was closed at once: the server stopped after little more
    // than the limit and what the system's buffers hold, not at its 300 MiB.
    QTRY_VERIFY_WITH_TIMEOUT(flood.floodEnded(), 10000);
    QVERIFY(flood.floodSawClose());
    QVERIFY2(flood.floodBytes() < 16 * 1024 * 1024, qPrintable(QString::number(flood.floodBytes())));
    QVERIFY2(flood.floodMilliseconds() < 5000, qPrintable(QString::number(flood.floodMilliseconds())));

    // The next download reaches its server at once.
    clock.restart();
    QVERIFY(runDownload(address("/png"), destination()).written());
    QVERIFY(readFile(destination()) == m_png);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestDownloadJob::headAtItsLimitIsTaken()
{
    // Status line, filler headers and the blank line: exactly the limit, and
    // one byte more.
    for (const qsizetype extra : {0, 1}) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
        while (head.size() + 1000 + 2 <= AnswerReader::kMostHeadBytes)
            head += "X: " + QByteArray(995, 'x') + "\r\n";
        const qsizetype room = AnswerReader::kMostHeadBytes + extra - head.size() - 2;
        head += "Y: " + QByteArray(room - 5, 'y') + "\r\n\r\n";
        QCOMPARE(head.size(), AnswerReader::kMostHeadBytes + extra);
        ScriptedAnswerServer server({head + "body", {}, 0});
        const DownloadRun run = runDownload(server.url("/graph"), destination());
        QCOMPARE(run.outcome, extra == 0 ? DownloadJob::Outcome::Written : DownloadJob::Outcome::BadAnswer);
        if (extra == 0)
            QCOMPARE(readFile(destination()), QByteArray("body"));
    }
}

void TestDownloadJob::plainRequestGoesThroughTheSystemProxy()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names its proxy in the Internet settings, not in http_proxy");
#endif
    // The user's proxy setting names a proxy: the request goes to it, with
    // the whole address, for a host the test machine could not even resolve.
    ScriptedAnswerServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied", {}, 0});
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(QUrl(proxy.url("/")).port()).toLatin1());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const DownloadRun run = runDownload(QStringLiteral("http://graphs.invalid:8123/graph?w=640&u=a"), destination());
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qunsetenv("http_proxy");
    QCOMPARE(run.outcome, DownloadJob::Outcome::Written);
    QCOMPARE(readFile(destination()), QByteArray("proxied"));
    QCOMPARE(proxy.lastRequestLine(), QByteArray("GET http://graphs.invalid:8123/graph?w=640&u=a HTTP/1.1"));
}

void TestDownloadJob::endedTransferClosesItsConnectionAtOnce_data()
{
    QTest::addColumn<bool>("abandoned"); // aborted by the caller, or failed on its file
    QTest::newRow("file cannot be created") << false;
    QTest::newRow("abandoned mid-body") << true;
}

void TestDownloadJob::endedTransferClosesItsConnectionAtOnce()
{
    QFETCH(bool, abandoned);

    // A body without end: only the client's close stops it.
    ScriptedAnswerServer endless({"HTTP/1.1 200 OK\r\n\r\n", QByteArray(1024, 'b'), 300LL * 1024 * 1024});
    const QString target = abandoned ? destination() : m_dir->filePath(QStringLiteral("gone/temp.png"));
    DownloadJob job(requestUrlFromAddress(endless.url("/graph")), target);
    QSignalSpy finished(&job, &DownloadJob::finished);
    job.start();
    if (abandoned) {
        // The body is on its way once the file is made (a file's size, seen by
        // its name, lags its writes on Windows).
        QTRY_VERIFY(!job.destinationPath().isEmpty());
        job.abort();
    } else {
        QVERIFY(finished.wait(10000));
        QCOMPARE(job.outcome(), DownloadJob::Outcome::FileError);
    }
    if (abandoned && runningUnderWine())
        QEXPECT_FAIL("abandoned mid-body", "Wine goes on reading a socket closed with unread data", Abort);
    QTRY_VERIFY_WITH_TIMEOUT(endless.floodEnded() && endless.floodSawClose(), 10000);
    QVERIFY2(endless.floodMilliseconds() < 5000, qPrintable(QString::number(endless.floodMilliseconds())));
    QVERIFY2(endless.floodBytes() < 64 * 1024 * 1024, qPrintable(QString::number(endless.floodBytes())));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_MAIN(TestDownloadJob)
#include "tst_downloadjob.moc"
