// downloadFile against a real HTTP server on 127.0.0.1: bodies of every kind
// land in the file byte for byte, a missing connection leaves the destination
// alone, stalls and breaks keep what arrived, and file errors name the file.

#include "downloadfile.h"
#include "errors.h"
#include "pngfixture.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Fills the array with a linear congruential sequence and keeps the top byte of each 32-bit state.
// The quint32 arithmetic wraps modulo 2^32. A given seed always yields the same bytes, so a server
// handler and a test row that share a seed agree. For example, seed 3 becomes 1018897798, whose
// top byte is 60.
QByteArray patternBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// On failure it returns a marker text instead of an empty array. A missing file therefore cannot
// pass for the empty body of the "/empty" row.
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

// The length is passed explicitly because the pattern bytes contain zeros, and a C-string copy
// would stop at the first one.
std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Counts its paints; shows that a download keeps the window painting.
class PaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), paints % 2 ? Qt::white : Qt::gray);
    }
};

// At 6000 bytes it outlasts most bodies. A download that overwrote the file without truncating it
// would leave a tail, and the size check would catch that.
const QByteArray PreviousContent = patternBytes(6000, 99);   // longer than most answers

} // namespace

class TestDownloadFile : public QObject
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
    void windowKeepsPaintingWhileWaiting();

private:
    // Each test gets a fresh folder from init, so a file here never survives from an earlier row.
    QString destination() const { return m_dir->filePath(QStringLiteral("temp.png")); }
    // Lists the target, meaning path plus query, of every recorded request in the order the server
    // saw them.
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
};

// Routes are registered once for all tests. The handlers read m_png and m_large through this, so
// both are built before any route.
void TestDownloadFile::initTestCase()
{
    m_png = PngBytes::file(PngPicture::pattern(40, 30, 2, 8, false));
    m_large = patternBytes(5 * 1024 * 1024 + 17, 7);

    m_server.get("/png", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(toStd(m_png), "image/png");
    });
    m_server.get("/missing", [](const httplib::Request &, httplib::Response &response) {
        response.status = 404;
        response.set_content("<html><body>No such graph</body></html>", "text/html");
    });
    m_server.get("/empty", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("", "image/png");
    });
    // The digits captured from the path give the body size, and seed 3 matches the one the "%d
    // bytes" rows expect.
    m_server.get(R"(/exact/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        const auto size = std::stoll(request.matches[1]);
        response.set_content(toStd(patternBytes(size, 3)), "application/octet-stream");
    });
    m_server.get("/large", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(toStd(m_large), "application/octet-stream");
    });
    // The provider is called with the count of bytes sent so far and answers in 700-byte slices of
    // the 3000-byte pattern: 0, 700, 1400, 2100 and a 200-byte slice at 2800. At offset 3000 it
    // ends the stream.
    m_server.get("/chunked", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t offset, httplib::DataSink &sink) {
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
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t offset, httplib::DataSink &sink) {
            // The offset steps by 100 from 0 to 900, so there are ten sleeps of 60 ms, about 600
            // ms in all.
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
        response.set_content_provider(100000, "image/png",
                                      [](size_t offset, size_t, httplib::DataSink &sink) {
            // Once the 40000 bytes are out, returning false makes the server drop the connection
            // before the announced 100000.
            if (offset >= 40000)
                return false;
            const QByteArray piece = patternBytes(40000, 13);
            return sink.write(piece.constData(), size_t(piece.size()));
        });
    });
    m_server.get("/redirect", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/png", 302);
    });
    m_server.get("/moved", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/redirect", 301);
    });
    // The Location is relative and must resolve against /relative to /exact/1024.
    m_server.get("/relative", [](const httplib::Request &, httplib::Response &response) {
        response.status = 307;
        response.set_header("Location", "exact/1024");
    });
    // An absolute Location with a query string; the expected targets include the query.
    m_server.get("/absolute", [this](const httplib::Request &, httplib::Response &response) {
        response.status = 303;
        response.set_header("Location", m_server.url("/chunked?from=absolute"));
    });
    m_server.get("/nolocation", [](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_content("moved, but nowhere", "text/plain");
    });
    // A redirect to ftp must not be followed, so its own body is what gets written.
    m_server.get("/elsewhere", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("ftp://127.0.0.1/graph", 302);
        response.set_content("not followed", "text/plain");
    });
    // Redirects to itself forever, which exercises the redirect cap.
    m_server.get("/loop", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/loop", 302);
        response.set_content("round and round", "text/plain");
    });
    m_server.get("/silent", [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(1500ms);   // no headers until long after the time-out
        response.set_content("late", "text/plain");
    });
    m_server.get("/stall", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t offset, httplib::DataSink &sink) {
            // The first call sends 500 bytes. The second call then sleeps 1.5 s, well beyond the
            // 300 ms stall time-out the test sets.
            if (offset == 0) {
                const QByteArray piece = patternBytes(500, 17);
                return sink.write(piece.constData(), size_t(piece.size()));
            }
            std::this_thread::sleep_for(1500ms);   // then nothing for longer than the time-out
            const QByteArray rest(500, 'x');
            sink.write(rest.constData(), size_t(rest.size()));
            sink.done();
            return true;
        });
    });
}

// clearRequests makes seenTargets reflect only the current row.
void TestDownloadFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server.clearRequests();
}

void TestDownloadFile::writesBody_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("targets");   // every request the server must see

    QTest::newRow("PNG") << QByteArray("/png") << m_png << QStringList{"/png"};
    QTest::newRow("404 with a body is written like any other")
            << QByteArray("/missing") << QByteArray("<html><body>No such graph</body></html>")
            << QStringList{"/missing"};
    QTest::newRow("empty body") << QByteArray("/empty") << QByteArray() << QStringList{"/empty"};
    // Sizes on either side of 1024 and 2048.
    for (int size : {1, 1023, 1024, 1025, 2048, 2049}) {
        const QByteArray path = "/exact/" + QByteArray::number(size);
        QTest::addRow("%d bytes", size) << path << patternBytes(size, 3) << QStringList{QString::fromLatin1(path)};
    }
    QTest::newRow("5 MiB") << QByteArray("/large") << m_large << QStringList{"/large"};
    QTest::newRow("chunked") << QByteArray("/chunked") << patternBytes(3000, 5) << QStringList{"/chunked"};
    QTest::newRow("body arriving slowly") << QByteArray("/slow") << patternBytes(1000, 11)
                                         << QStringList{"/slow"};
    QTest::newRow("cut off mid-body keeps what arrived")
            << QByteArray("/cut") << patternBytes(40000, 13) << QStringList{"/cut"};
    QTest::newRow("redirect followed") << QByteArray("/redirect") << m_png
                                       << QStringList{"/redirect", "/png"};
    QTest::newRow("two redirects followed") << QByteArray("/moved") << m_png
                                            << QStringList{"/moved", "/redirect", "/png"};
    QTest::newRow("relative redirect") << QByteArray("/relative") << patternBytes(1024, 3)
                                       << QStringList{"/relative", "/exact/1024"};
    QTest::newRow("absolute redirect") << QByteArray("/absolute") << patternBytes(3000, 5)
                                       << QStringList{"/absolute", "/chunked?from=absolute"};
    QTest::newRow("redirect status without a Location is the answer")
            << QByteArray("/nolocation") << QByteArray("moved, but nowhere") << QStringList{"/nolocation"};
    QTest::newRow("redirect out of http is the answer")
            << QByteArray("/elsewhere") << QByteArray("not followed") << QStringList{"/elsewhere"};
    // 51 requests: the first one plus 50 redirects followed, after which the 51st answer's body is
    // written.
    QStringList loop;
    for (int i = 0; i <= 50; ++i)
        loop.append(QStringLiteral("/loop"));
    QTest::newRow("redirect loop: after 50 redirects the answer is taken")
            << QByteArray("/loop") << QByteArray("round and round") << loop;
}

void TestDownloadFile::writesBody()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, targets);

    // An earlier file stands there: it must be truncated, not overwritten in place.
    writeFile(destination(), PreviousContent);

    QVERIFY(downloadFile(address(path.constData()), destination()));
    const QByteArray written = readFile(destination());
    QCOMPARE(written.size(), body.size());
    QVERIFY(written == body);

    // The server records a request once its answer is out, so give it a moment.
    QTRY_COMPARE(seenTargets(), targets);
    // Every request must be a GET whose User-Agent is the running test program's file name.
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const auto &request : m_server.requests()) {
        QCOMPARE(QString::fromStdString(request.method), QStringLiteral("GET"));
        QCOMPARE(QString::fromStdString(request.userAgent), programName);
    }
}

void TestDownloadFile::notConnected_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("maximumMilliseconds");

    // A port nobody listens on: one the system handed out and took back.
    int freePort = 0;
    {
        // The server is destroyed at the end of this block, so its port is closed again by the
        // time the rows run.
        TestHttpServer closed;
        freePort = closed.port();
    }
    const QString refused = QStringLiteral("http://127.0.0.1:%1/graph?w=640").arg(freePort);
    QTest::newRow("refused, no file") << refused << false << 5000;
    QTest::newRow("refused, earlier file stays") << refused << true << 5000;
    // The .invalid top-level domain is reserved and never resolves.
    QTest::newRow("unresolvable host") << QStringLiteral("http://no-such-host.invalid/graph") << false << 5000;
    // No headers within the 300 ms time-out: the server answers only after 1.5 s.
    QTest::newRow("no headers in time") << address("/silent") << true << 1200;
}

void TestDownloadFile::notConnected()
{
    QFETCH(QString, address);
    QFETCH(bool, fileExists);
    QFETCH(int, maximumMilliseconds);

    if (fileExists)
        writeFile(destination(), PreviousContent);

    // Both time-outs are short, so every failing row must end within its maximum: 5000 ms, or 1200
    // ms for the silent server.
    DownloadOptions options;
    options.connectTimeout = 300ms;
    options.stallTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!downloadFile(address, destination(), options));
    QVERIFY2(clock.elapsed() < maximumMilliseconds, qPrintable(QString::number(clock.elapsed())));

    // A failed download leaves the destination as it was: absent stays absent, and an earlier file
    // keeps its bytes.
    QCOMPARE(QFileInfo::exists(destination()), fileExists);
    if (fileExists)
        QVERIFY(readFile(destination()) == PreviousContent);
}

// The server would finish after 1.5 s, so ending under 1300 ms shows the 300 ms stall time-out
// stopped the transfer. The download still returns true, with the 500 bytes that arrived.
void TestDownloadFile::stalledTransferKeepsWhatArrived()
{
    DownloadOptions options;
    options.connectTimeout = 5s;
    options.stallTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(downloadFile(address("/stall"), destination(), options));
    QVERIFY2(clock.elapsed() < 1300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(readFile(destination()) == patternBytes(500, 17));
}

// Each row gives the path, the operation the message names, and text that the system's reason must
// contain.
void TestDownloadFile::fileErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("reason");

    // Root passes permission bits, but not a file standing where a folder must be.
    QTest::newRow("folder is a regular file") << QStringLiteral("a file/temp.png")
                                              << QStringLiteral("create") << QStringLiteral("Not a directory");
    QTest::newRow("destination is a folder") << QStringLiteral("a folder")
                                             << QStringLiteral("create") << QStringLiteral("directory");
    QTest::newRow("disk full") << QStringLiteral("/dev/full")
                               << QStringLiteral("write") << QStringLiteral("No space left on device");
}

void TestDownloadFile::fileErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, reason);

    // Creates a regular file named "a file" and a folder named "a folder" for the rows to collide
    // with. Absolute paths such as /dev/full are used as given.
    writeFile(m_dir->filePath(QStringLiteral("a file")), "not a folder");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("a folder")));
    const QString target = path.startsWith(QLatin1Char('/')) ? path : m_dir->filePath(path);

    // The error must carry the target path and a reason, and its what() text must begin with
    // "Cannot <operation> file "<path>": ".
    try {
        downloadFile(address("/png"), target);
        QFAIL("no error was raised");
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), target);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        const QString expected = QStringLiteral("Cannot %1 file \"%2\": ").arg(operation, target);
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(expected), error.what());
    }
    // The address had been opened before the file was touched.
    QTRY_COMPARE(m_server.requests().size(), size_t(1));

    // And the next download goes on normally.
    QVERIFY(downloadFile(address("/png"), destination()));
    // After the error, a normal download writes the PNG intact.
    QVERIFY(readFile(destination()) == m_png);
}

// A timer asks for a repaint every 20 ms while the slow download runs for about 600 ms. At least 5
// paints can only happen if events keep being processed during the download.
void TestDownloadFile::windowKeepsPaintingWhileWaiting()
{
    PaintCounter window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.update(); });
    repaint.start(20);

    const int paintsBefore = window.paints;
    QVERIFY(downloadFile(address("/slow"), destination()));   // about 600 ms
    QVERIFY2(window.paints - paintsBefore >= 5, qPrintable(QString::number(window.paints - paintsBefore)));
}

// QTEST_MAIN is used rather than the GUI-less variant because the painting test needs a widget
// application.
QTEST_MAIN(TestDownloadFile)
#include "tst_downloadfile.moc"
