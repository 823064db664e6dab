// "Get...": the request, the download to the temporary file, the decoding and
// the picture shown, against a real HTTP server on 127.0.0.1; a close during
// a fetch, the body as sent, where the temporary file goes, and a window that
// paints on while a large picture decodes.

#include "applicationtitle.h"
#include "filebytes.h"
#include "graphfixtures.h"
#include "gzipcoding.h"
#include "modalwatcher.h"
#include "paintcounter.h"
#include "pngfixture.h"
#include "pngimage.h"
#include "readonlymount.h"
#include "smalldisk.h"
#include "standingnodes.h"
#include "testhttpserver.h"
#include "windowparts.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace viewer;

namespace {

const std::string DefaultTarget = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

// How the server answers the next "/graph" request.
struct Answer
{
    int status = 200;
    std::string contentType = "image/png";
    std::string body;
    size_t cutAfter = std::string::npos;  // close the connection after this many body bytes
    std::string contentEncoding{};        // sent as Content-Encoding when not empty
    bool trickle = false;                 // the body one byte every 50 ms, until stopTrickling()
    size_t holdAfter = std::string::npos; // pause after this many body bytes, until releaseAnswers()
};

class GraphServer
{
public:
    GraphServer()
    {
        m_server.get("/graph", [this](const httplib::Request &, httplib::Response &response) { serve(response); });
        m_server.get("/moved/graph", [](const httplib::Request &, httplib::Response &response) {
            response.set_redirect("/graph?w=1&h=1&r=1m&y=r");
        });
    }

    void answer(Answer next)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(next);
    }

    // While held, answers wait (at most half a minute, so that a failed test
    // cannot hang the server) until the test releases them.
    void holdAnswers()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void releaseAnswers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }
    TestHttpServer &http() { return m_server; }
    void stopTrickling() { m_trickling = false; }
    ~GraphServer() { stopTrickling(); }

private:
    void serve(httplib::Response &response)
    {
        Answer answer;
        {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, std::chrono::seconds(30), [this] { return !m_held; });
            answer = m_answer;
        }
        response.status = answer.status;
        if (!answer.contentEncoding.empty())
            response.set_header("Content-Encoding", answer.contentEncoding);
        if (answer.trickle) {
            m_trickling = true;
            response.set_chunked_content_provider(answer.contentType.c_str(), [this](size_t, httplib::DataSink &sink) {
                if (!m_trickling) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return sink.write("\x89", 1);
            });
            return;
        }
        if (answer.holdAfter != std::string::npos) {
            m_held = true;
            const std::string body = answer.body;
            const size_t hold = answer.holdAfter;
            response.set_content_provider(body.size(), answer.contentType.c_str(),
                                          [this, body, hold](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset < hold)
                                                  return sink.write(body.data() + offset, hold - offset);
                                              std::unique_lock lock(m_mutex);
                                              m_released.wait_for(lock, std::chrono::seconds(30),
                                                                  [this] { return !m_held; });
                                              return sink.write(body.data() + offset, body.size() - offset);
                                          });
            return;
        }
        if (answer.cutAfter == std::string::npos) {
            response.set_content(answer.body, answer.contentType.c_str());
            return;
        }
        const std::string body = answer.body;
        const size_t cut = answer.cutAfter;
        response.set_content_provider(body.size(), answer.contentType.c_str(),
                                      [body, cut](size_t offset, size_t, httplib::DataSink &sink) {
                                          if (offset >= cut)
                                              return false; // break the connection mid-body
                                          sink.write(body.data() + offset, cut - offset);
                                          return true;
                                      });
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    Answer m_answer;
    std::atomic_bool m_trickling{false};
    TestHttpServer m_server;
};

// A port on 127.0.0.1 that nobody listens on.
int closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class FetchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void sendsTheDefaultAddressAndProgramName();
    void secondFetchReplacesTheFirst();
    void redirectIsFollowed();
    void noConnectionSaysNotConnected();
    void unwritableTemporaryFileIsReported();
    void busyWindowTakesNoInput();
    void closeDuringAFetchEndsItAtOnce_data();
    void closeDuringAFetchEndsItAtOnce();
    void compressedAnswerFailsAtTheDecoder();
    void readOnlyProgramFolderUsesTheCacheFolder();
    void plantedLinkIsReplacedNotFollowed();
    void whateverStandsAtTheNameIsReplaced_data();
    void whateverStandsAtTheNameIsReplaced();
    void takenNameUsesTheCacheFolder_data();
    void takenNameUsesTheCacheFolder();
    void fullDiskIsNamedAndLeftAsFree();
    void decoderReadsTheFileTheDownloadWrote();
    void windowPaintsWhileALargePictureDecodes();

private:
    // Opens a fresh window with these settings in place of the last one.
    void openWindow(const QString &host, const QString &programFolder);
    void fetch() { QVERIFY(pressGetAndWait(m_form.get(), m_ui->getButton)); }

    GraphServer m_server;
    QTemporaryDir m_folder;
    std::unique_ptr<MainWindow> m_form;
    std::unique_ptr<WindowParts> m_ui;
    std::unique_ptr<ModalWatcher> m_boxes;
};

void FetchTest::init()
{
    QVERIFY(m_folder.isValid());
    // A cache folder of the test's own, for when the program's cannot be written.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_folder.filePath("cache")));
    // Whatever an earlier case left at the name, a folder included.
    QDir(m_folder.filePath("temp.png")).removeRecursively();
    QFile::remove(m_folder.filePath("temp.png"));
    m_server.http().clearRequests();
    openWindow(QString::fromStdString(m_server.http().hostAndPort()), m_folder.path());
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_boxes = std::make_unique<ModalWatcher>();
}

void FetchTest::cleanup()
{
    StandingNodes::makeMutable(m_folder.filePath("temp.png"));
    m_boxes.reset();
    m_ui.reset();
    m_form.reset();
}

void FetchTest::openWindow(const QString &host, const QString &programFolder)
{
    m_ui.reset();
    m_form = std::make_unique<MainWindow>(ViewerSettings{host, QStringLiteral("http://maker.test/"), programFolder});
    m_ui = std::make_unique<WindowParts>(m_form.get());
    m_form->show();
}

// Each answer after an earlier good graph: what is shown, what is reported,
// and what is left in the temporary file.
void FetchTest::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("cutAfter");      // -1: whole body
    QTest::addColumn<bool>("shown");        // the new picture replaces the earlier one
    QTest::addColumn<QString>("errorPart"); // part of the error box's text; empty: no box
    QTest::addColumn<int>("leftBytes");     // size of temp.png afterwards; -1: no file

    const QByteArray png = QByteArray::fromStdString(pngBytes(patternedPicture(33, 17)));
    QTest::newRow("png") << 200 << png << -1 << true << QString() << -1;
    QTest::newRow("png behind a not-found status") << 404 << png << -1 << true << QString() << -1;
    const QByteArray html("<html><body>Service unavailable</body></html>");
    QTest::newRow("html error page") << 500 << html << -1 << false << "temp.png" << int(html.size());
    QTest::newRow("empty body") << 200 << QByteArray() << -1 << false << "temp.png" << 0;
    QTest::newRow("cut off mid-body") << 200 << png << int(png.size() / 2) << false << "temp.png"
                                      << int(png.size() / 2);
}

void FetchTest::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, cutAfter);
    QFETCH(bool, shown);
    QFETCH(QString, errorPart);
    QFETCH(int, leftBytes);

    const QImage earlier = patternedPicture(8, 8);
    m_server.answer({200, "image/png", pngBytes(earlier)});
    fetch();
    QCOMPARE(m_ui->graphView->picture(), earlier);
    m_boxes->clear();

    Answer next{status, "image/png", body.toStdString()};
    if (cutAfter >= 0)
        next.cutAfter = size_t(cutAfter);
    m_server.answer(next);
    fetch();

    const QString temp = m_folder.filePath("temp.png");
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!m_form->isFetching());
    QCOMPARE(m_ui->graphView->picture(), shown ? patternedPicture(33, 17) : earlier);
    QCOMPARE(m_ui->graphView->picture().format(), QImage::Format_RGB32);
    if (errorPart.isEmpty()) {
        QCOMPARE(m_boxes->seen().size(), size_t(0));
    } else {
        QCOMPARE(m_boxes->seen().size(), size_t(1));
        QCOMPARE(m_boxes->seen()[0].icon, QMessageBox::Critical);
        QVERIFY2(m_boxes->seen()[0].text.contains(errorPart), qPrintable(m_boxes->seen()[0].text));
    }
    if (leftBytes < 0) {
        QVERIFY(!QFileInfo::exists(temp));
    } else {
        QVERIFY(QFileInfo::exists(temp));
        QCOMPARE(fileBytes(temp), body.left(leftBytes));
    }
    QVERIFY(m_form->isVisible());
}

void FetchTest::sendsTheDefaultAddressAndProgramName()
{
    m_server.answer({200, "image/png", pngBytes(patternedPicture(4, 4))});
    fetch();
    const auto seen = m_server.http().requests();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].method, std::string("GET"));
    QCOMPARE(seen[0].target, DefaultTarget);
    QCOMPARE(QString::fromStdString(seen[0].userAgent), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void FetchTest::secondFetchReplacesTheFirst()
{
    const QString temp = m_folder.filePath("temp.png");
    m_server.answer({200, "image/png", pngBytes(patternedPicture(20, 10))});
    fetch();
    QVERIFY(!QFileInfo::exists(temp));
    m_server.answer({200, "image/png", pngBytes(patternedPicture(10, 20))});
    fetch();
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(10, 20));
    QCOMPARE(m_form->graphPng().width(), 10);
    QCOMPARE(m_boxes->seen().size(), size_t(0));
}

void FetchTest::redirectIsFollowed()
{
    // The window always asks for <host>/graph; point it at a host whose graphs have moved.
    openWindow(QString::fromStdString(m_server.http().hostAndPort()) + "/moved", m_folder.path());
    m_server.answer({200, "image/png", pngBytes(patternedPicture(5, 6))});
    fetch();
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(5, 6));
    const auto seen = m_server.http().requests();
    QCOMPARE(seen.size(), size_t(2));
    QVERIFY(seen[0].target.rfind("/moved/graph?w=640&", 0) == 0);
    QCOMPARE(seen[1].target, std::string("/graph?w=1&h=1&r=1m&y=r"));
}

void FetchTest::noConnectionSaysNotConnected()
{
    openWindow(QStringLiteral("127.0.0.1:%1").arg(closedPort()), m_folder.path());
    fetch();

    QCOMPARE(m_boxes->seen().size(), size_t(1));
    const SeenMessageBox &box = m_boxes->seen()[0];
    QCOMPARE(box.text, QStringLiteral("Not connected"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.title, applicationTitle());
    QVERIFY(!box.hasParent);
    QCOMPARE(box.buttonCount, 1);
    QVERIFY(!QFileInfo::exists(m_folder.filePath("temp.png")));
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!m_ui->graphView->hasPicture());
}

void FetchTest::unwritableTemporaryFileIsReported()
{
    // Root passes permission bits, but not a regular file standing where a
    // folder must be: here both where the program's folder and where the
    // cache folder should be.
#ifdef Q_OS_WIN
    // Windows' cache folder is the user's, not one an environment variable
    // names; a test program's own (named for it) is blocked instead.
    const QString blocker = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir(blocker).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
    const auto unblock = qScopeGuard([&] { QFile::remove(blocker); });
#else
    const QString blocker = m_folder.filePath("not-a-folder");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
#endif
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/temp.png";
    QVERIFY(temp.startsWith(blocker + "/"));
    openWindow(QString::fromStdString(m_server.http().hostAndPort()), blocker);
    m_server.answer({200, "image/png", pngBytes(patternedPicture(4, 4))});
    fetch();

    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QCOMPARE(m_boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(m_boxes->seen()[0].text.contains("Cannot create file \"" + temp + "\""),
             qPrintable(m_boxes->seen()[0].text));
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!m_ui->graphView->hasPicture());
    QVERIFY(m_form->isVisible());
}

void FetchTest::busyWindowTakesNoInput()
{
    m_server.answer({200, "image/png", pngBytes(patternedPicture(7, 7))});
    // The answer waits until the input below has been made, however slow the
    // machine.
    m_server.holdAnswers();
    const QString domainsBefore = m_ui->domainList->toPlainText();
    m_ui->getButton->click();
    // The click has returned: the fetch goes on from the event loop.
    QVERIFY(m_form->isFetching());
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Please, wait..."));

    // A second click, by the mouse and by the program, and typing: none is
    // taken, and none comes back once the fetch is over.
    QTest::mouseClick(m_ui->getButton, Qt::LeftButton);
    m_ui->getButton->click();
    QTest::keyClicks(m_ui->domainList, QStringLiteral("zz"));
    QVERIFY(m_form->isFetching());
    // Resizing and painting go on meanwhile.
    PaintCounter counter(m_ui->getButton);
    m_form->resize(m_form->width() + 40, m_form->height() + 30);
    m_ui->getButton->update();
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY(m_form->isFetching());
    m_server.releaseAnswers();

    QTRY_VERIFY(!m_form->isFetching());
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Get..."));
    QCOMPARE(m_server.http().requests().size(), size_t(1));
    QCOMPARE(m_ui->domainList->toPlainText(), domainsBefore);
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(7, 7));
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QVERIFY(m_form->isVisible());
}

void FetchTest::closeDuringAFetchEndsItAtOnce_data()
{
    QTest::addColumn<bool>("viaExit");
    QTest::newRow("close box") << false;
    QTest::newRow("File, Exit") << true;
}

void FetchTest::closeDuringAFetchEndsItAtOnce()
{
    QFETCH(bool, viaExit);

    const QString temp = m_folder.filePath("temp.png");
    Answer trickling{200, "image/png", ""};
    trickling.trickle = true;
    m_server.answer(trickling);
    m_ui->getButton->click();
    QTRY_VERIFY(QFileInfo(temp).size() >= 2); // the answer is arriving, a byte at a time
    QVERIFY(m_form->isFetching());

    QElapsedTimer clock;
    clock.start();
    const int status = runUntilClosed(m_form.get(), viaExit);
    const qint64 took = clock.elapsed();

    QCOMPARE(status, 0);
    QVERIFY(!m_form->isVisible());
    QVERIFY(!m_form->isFetching());
    QVERIFY2(!QFileInfo::exists(temp), "the partly written file is left");
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    // A generous bound: a close that waited for the answer would wait for
    // good, as the answer never ends by itself.
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("the message loop ended %1 ms after the close").arg(took)));
    // The transfer was dropped: the server's side ends on its next byte,
    // while it would trickle on for a client still reading.
    QTRY_COMPARE(m_server.http().requests().size(), size_t(1));
    m_server.stopTrickling();
}

void FetchTest::compressedAnswerFailsAtTheDecoder()
{
    // A server that codes its answer though the request asked for none:
    // 32 MiB of picture in some 32 KB.
    const QByteArray coded = gzipped(PngBytes::plainGreyFile(8192, 4096, 0) + QByteArray(32 << 20, '\0'));
    QVERIFY(!coded.isEmpty() && coded.size() < (1 << 20));
    Answer answer{200, "image/png", coded.toStdString()};
    answer.contentEncoding = "gzip";
    m_server.answer(answer);
    fetch();

    const auto seen = m_server.http().requests();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].acceptEncoding, std::string("identity"));
    // The bytes as sent, and the decoder's own refusal of them.
    const QString temp = m_folder.filePath("temp.png");
    QCOMPARE(fileBytes(temp), coded);
    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QCOMPARE(m_boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(m_boxes->seen()[0].text.startsWith("Cannot read PNG image \"" + temp + "\""),
             qPrintable(m_boxes->seen()[0].text));
    QVERIFY(!m_ui->graphView->hasPicture());
}

void FetchTest::readOnlyProgramFolderUsesTheCacheFolder()
{
    const QString program = m_folder.filePath("installed");
    QVERIFY(QDir().mkpath(program));
    ReadOnlyMount mount(program);
    if (!mount.isReadOnly())
        QSKIP("cannot mount a folder read-only here (needs root and mount(8))");
    openWindow(QString::fromStdString(m_server.http().hostAndPort()), program);
    const QString cached = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/temp.png";
    QVERIFY(cached.startsWith(m_folder.filePath("cache") + "/"));
    QCOMPARE(m_form->temporaryGraphPath(), cached);

    m_server.answer({200, "image/png", pngBytes(patternedPicture(12, 5))});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(12, 5));
    QVERIFY(!QFileInfo::exists(cached));

    // A failure leaves the answer where it was written, as beside the program.
    const QByteArray page("<html>Service unavailable</html>");
    m_server.answer({503, "text/html", page.toStdString()});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QVERIFY2(m_boxes->seen()[0].text.contains(cached), qPrintable(m_boxes->seen()[0].text));
    QCOMPARE(fileBytes(cached), page);
    QVERIFY(QDir(program).isEmpty());
}

void FetchTest::plantedLinkIsReplacedNotFollowed()
{
    const QString temp = m_folder.filePath("temp.png");
    const QString target = m_folder.filePath("precious.txt");
    const QByteArray precious("someone else's file, not to be written through a link");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    QVERIFY(QFile::link(target, temp));

    m_server.answer({200, "image/png", pngBytes(patternedPicture(6, 3))});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(6, 3));
    QCOMPARE(fileBytes(target), precious);
    QVERIFY(!QFileInfo::exists(temp) && !QFileInfo(temp).isSymLink());

    // And on a failure the answer stands at the path, in a file of its own.
    QVERIFY(QFile::link(target, temp));
    m_server.answer({500, "text/html", "<html>oops</html>"});
    fetch();
    QCOMPARE(fileBytes(target), precious);
    QVERIFY(!QFileInfo(temp).isSymLink());
    QCOMPARE(fileBytes(temp), QByteArray("<html>oops</html>"));
}

void FetchTest::whateverStandsAtTheNameIsReplaced_data()
{
    QTest::addColumn<QString>("standing");
    // Opened in place, a pipe would hold the window in "Please, wait..." for good.
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a socket") << QStringLiteral("socket");
    // Opened in place, a null device would swallow the answer.
    QTest::newRow("a device node") << QStringLiteral("device");
}

void FetchTest::whateverStandsAtTheNameIsReplaced()
{
    QFETCH(QString, standing);
#if !defined(Q_OS_UNIX)
    QSKIP("no named pipes, sockets or device nodes in this file system");
#endif
    const QString temp = m_folder.filePath("temp.png");
    if (standing == QLatin1String("pipe"))
        QVERIFY(StandingNodes::plantPipe(temp));
    else if (standing == QLatin1String("socket"))
        QVERIFY(StandingNodes::plantSocket(temp));
    else if (!StandingNodes::plantDevice(temp))
        QSKIP("cannot make a device node here (needs root)");

    m_server.answer({200, "image/png", pngBytes(patternedPicture(9, 7))});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(9, 7));
    QVERIFY(!QFileInfo::exists(temp));

    // A failure leaves the answer in a regular file of its own at the name.
    QVERIFY(standing != QLatin1String("pipe") || StandingNodes::plantPipe(temp));
    m_server.answer({500, "text/html", "<html>oops</html>"});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QVERIFY(QFileInfo(temp).isFile());
    QCOMPARE(fileBytes(temp), QByteArray("<html>oops</html>"));
}

void FetchTest::takenNameUsesTheCacheFolder_data()
{
    QTest::addColumn<QString>("standing");
    QTest::newRow("a folder at the name") << QStringLiteral("folder");
    QTest::newRow("an immutable file at the name") << QStringLiteral("immutable");
}

void FetchTest::takenNameUsesTheCacheFolder()
{
    QFETCH(QString, standing);
    const QString temp = m_folder.filePath("temp.png");
    const QString cached = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/temp.png";
#ifndef Q_OS_WIN // on Windows the test program's own cache folder
    QVERIFY(cached.startsWith(m_folder.filePath("cache") + "/"));
#endif
    if (standing == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(temp));
    } else {
        QFile file(temp);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("someone's");
        file.close();
        if (!StandingNodes::makeImmutable(temp))
            QSKIP("cannot make a file immutable here (needs root and chattr)");
    }

    m_server.answer({200, "image/png", pngBytes(patternedPicture(12, 5))});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(12, 5));
    QVERIFY(!QFileInfo::exists(cached));

    const QByteArray page("<html>Service unavailable</html>");
    m_server.answer({503, "text/html", page.toStdString()});
    fetch();
    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QVERIFY2(m_boxes->seen()[0].text.contains(cached), qPrintable(m_boxes->seen()[0].text));
    QCOMPARE(fileBytes(cached), page);
    QFile::remove(cached);

    if (standing == QLatin1String("folder")) {
        QVERIFY(QFileInfo(temp).isDir());
    } else {
        QCOMPARE(fileBytes(temp), QByteArray("someone's"));
        QVERIFY(StandingNodes::makeMutable(temp));
        QVERIFY(QFile::remove(temp));
    }
}

void FetchTest::fullDiskIsNamedAndLeftAsFree()
{
    const QString program = m_folder.filePath("small");
    QVERIFY(QDir().mkpath(program));
    SmallDisk disk(program, 64 * 1024);
    if (!disk.isMounted())
        QSKIP("cannot mount a small disk here (needs root and mount(8))");
    openWindow(QString::fromStdString(m_server.http().hostAndPort()), program);
    const QString temp = program + "/temp.png";
    const qint64 freeBefore = disk.freeBytes();

    // Some 270 KB of noise, which does not compress, onto a 64 KiB disk.
    QImage noise(300, 300, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, qRgb(int(seed >> 24), int(seed >> 16) & 0xff, int(seed >> 8) & 0xff));
        }
    }
    const std::string large = pngBytes(noise);
    QVERIFY(large.size() > size_t(4 * freeBefore));
    const QImage earlier = patternedPicture(8, 8);
    m_server.answer({200, "image/png", pngBytes(earlier)});
    fetch();
    m_server.answer({200, "image/png", large});
    fetch();

    QCOMPARE(m_boxes->seen().size(), size_t(1));
    QCOMPARE(m_boxes->seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(m_boxes->seen()[0].text, QStringLiteral("Cannot write file \"%1\": No space left on device").arg(temp));
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(disk.freeBytes(), freeBefore);
    QCOMPARE(m_ui->graphView->picture(), earlier);
    QCOMPARE(m_ui->getButton->text(), QStringLiteral("Get..."));
}

void FetchTest::decoderReadsTheFileTheDownloadWrote()
{
    const QString temp = m_folder.filePath("temp.png");
    const QString moved = m_folder.filePath("moved-away");
    const std::string served = pngBytes(patternedPicture(40, 30));
    const std::string planted = pngBytes(patternedPicture(20, 20));
    Answer answer{200, "image/png", served};
    answer.holdAfter = served.size() / 2;
    m_server.answer(answer);
    m_ui->getButton->click();
    QTRY_COMPARE(QFileInfo(temp).size(), qint64(served.size() / 2));

#ifdef Q_OS_WIN
    // On Windows the file the download holds keeps its name: nothing can
    // move it away or take its place.
    QVERIFY(!QFile::rename(temp, moved));
    m_server.releaseAnswers();
    QTRY_VERIFY(!m_form->isFetching());
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(40, 30));
    QVERIFY(!QFileInfo::exists(temp));
    return;
#endif
    // Mid-answer, the file is moved away and another picture put at its name.
    QVERIFY(QFile::rename(temp, moved));
    {
        QFile file(temp);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(planted.data(), qint64(planted.size()));
    }
    m_server.releaseAnswers();
    QTRY_VERIFY(!m_form->isFetching());

    // The answer went on into the file the download made, and that file was
    // decoded; what stands at the name is not the fetch's to remove.
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture(), patternedPicture(40, 30));
    QCOMPARE(fileBytes(temp), QByteArray::fromStdString(planted));
    QFile::remove(temp);
    QFile::remove(moved);
}

void FetchTest::windowPaintsWhileALargePictureDecodes()
{
    // Small to send, 8192 x 8192 (256 MiB) to decode.
    const QByteArray large = PngBytes::plainGreyFile(8192, 8192, 0x33);
    m_server.answer({200, "image/png", large.toStdString()});
    const QString temp = m_folder.filePath("temp.png");

    // Paints of the button while the whole answer is in the file and the
    // fetch has not ended: that is, while the picture decodes.
    PaintCounter counter(m_ui->getButton);
    int paintsWhileDecoding = 0;
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, this, [&] {
        if (m_form->isFetching() && QFileInfo(temp).size() == large.size())
            paintsWhileDecoding = counter.paints;
        m_ui->getButton->update();
    });
    repaint.start(5);
    m_ui->getButton->click();
    QTRY_VERIFY(QFileInfo(temp).size() == large.size() || !m_form->isFetching());
    const int paintsAtDecodeStart = counter.paints;
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->isFetching(), 120000);
    repaint.stop();

    QVERIFY2(paintsWhileDecoding - paintsAtDecodeStart >= 3,
             qPrintable(QStringLiteral("%1 paints while decoding").arg(paintsWhileDecoding - paintsAtDecodeStart)));
    QCOMPARE(m_boxes->seen().size(), size_t(0));
    QCOMPARE(m_ui->graphView->picture().size(), QSize(8192, 8192));
    QCOMPARE(m_ui->graphView->picture().pixel(4000, 4000), qRgb(0x33, 0x33, 0x33));
    QVERIFY(!QFileInfo::exists(temp));
}

QTEST_MAIN(FetchTest)
#include "tst_fetch.moc"
