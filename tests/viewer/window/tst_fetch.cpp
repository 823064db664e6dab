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
#include "testhttpserver.h"
#include "windowparts.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const std::string DefaultTarget =
    "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";

// How the server answers the next "/graph" request.
struct Answer
{
    int status = 200;
    std::string contentType = "image/png";
    std::string body;
    size_t cutAfter = std::string::npos; // close the connection after this many body bytes
    std::string contentEncoding{};       // sent as Content-Encoding when not empty
    bool trickle = false;                // the body one byte every 50 ms, until stopTrickling()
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
            response.set_chunked_content_provider(answer.contentType.c_str(),
                                                  [this](size_t, httplib::DataSink &sink) {
                if (!m_trickling) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return sink.write("\x89", 1);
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
    void windowPaintsWhileALargePictureDecodes();

private:
    // Opens a fresh window with these settings in place of the last one.
    void openWindow(const QString &host, const QString &programFolder);
    void fetch() { QVERIFY(pressGetAndWait(form.get(), ui->getButton)); }

    GraphServer server;
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<WindowParts> ui;
    std::unique_ptr<ModalWatcher> boxes;
};

void FetchTest::init()
{
    QVERIFY(folder.isValid());
    // A cache folder of the test's own, for when the program's cannot be written.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath("cache")));
    QFile::remove(folder.filePath("temp.png"));
    server.http().clearRequests();
    openWindow(QString::fromStdString(server.http().hostAndPort()), folder.path());
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    boxes = std::make_unique<ModalWatcher>();
}

void FetchTest::cleanup()
{
    boxes.reset();
    ui.reset();
    form.reset();
}

void FetchTest::openWindow(const QString &host, const QString &programFolder)
{
    ui.reset();
    form = std::make_unique<MainWindow>(ViewerSettings{host, QStringLiteral("http://maker.test/"), programFolder});
    ui = std::make_unique<WindowParts>(form.get());
    form->show();
}

// Each answer after an earlier good graph: what is shown, what is reported,
// and what is left in the temporary file.
void FetchTest::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("cutAfter");        // -1: whole body
    QTest::addColumn<bool>("shown");          // the new picture replaces the earlier one
    QTest::addColumn<QString>("errorPart");   // part of the error box's text; empty: no box
    QTest::addColumn<int>("leftBytes");       // size of temp.png afterwards; -1: no file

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
    server.answer({200, "image/png", pngBytes(earlier)});
    fetch();
    QCOMPARE(ui->graphView->picture(), earlier);
    boxes->clear();

    Answer next{status, "image/png", body.toStdString()};
    if (cutAfter >= 0)
        next.cutAfter = size_t(cutAfter);
    server.answer(next);
    fetch();

    const QString temp = folder.filePath("temp.png");
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!form->isFetching());
    QCOMPARE(ui->graphView->picture(), shown ? patternedPicture(33, 17) : earlier);
    QCOMPARE(ui->graphView->picture().format(), QImage::Format_RGB32);
    if (errorPart.isEmpty()) {
        QCOMPARE(boxes->seen().size(), size_t(0));
    } else {
        QCOMPARE(boxes->seen().size(), size_t(1));
        QCOMPARE(boxes->seen()[0].icon, QMessageBox::Critical);
        QVERIFY2(boxes->seen()[0].text.contains(errorPart), qPrintable(boxes->seen()[0].text));
    }
    if (leftBytes < 0) {
        QVERIFY(!QFileInfo::exists(temp));
    } else {
        QVERIFY(QFileInfo::exists(temp));
        QCOMPARE(fileBytes(temp), body.left(leftBytes));
    }
    QVERIFY(form->isVisible());
}

void FetchTest::sendsTheDefaultAddressAndProgramName()
{
    server.answer({200, "image/png", pngBytes(patternedPicture(4, 4))});
    fetch();
    const auto seen = server.http().requests();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].method, std::string("GET"));
    QCOMPARE(seen[0].target, DefaultTarget);
    QCOMPARE(QString::fromStdString(seen[0].userAgent),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void FetchTest::secondFetchReplacesTheFirst()
{
    const QString temp = folder.filePath("temp.png");
    server.answer({200, "image/png", pngBytes(patternedPicture(20, 10))});
    fetch();
    QVERIFY(!QFileInfo::exists(temp));
    server.answer({200, "image/png", pngBytes(patternedPicture(10, 20))});
    fetch();
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(ui->graphView->picture(), patternedPicture(10, 20));
    QCOMPARE(form->graphPng().width(), 10);
    QCOMPARE(boxes->seen().size(), size_t(0));
}

void FetchTest::redirectIsFollowed()
{
    // The window always asks for <host>/graph; point it at a host whose graphs have moved.
    openWindow(QString::fromStdString(server.http().hostAndPort()) + "/moved", folder.path());
    server.answer({200, "image/png", pngBytes(patternedPicture(5, 6))});
    fetch();
    QCOMPARE(ui->graphView->picture(), patternedPicture(5, 6));
    const auto seen = server.http().requests();
    QCOMPARE(seen.size(), size_t(2));
    QVERIFY(seen[0].target.rfind("/moved/graph?w=640&", 0) == 0);
    QCOMPARE(seen[1].target, std::string("/graph?w=1&h=1&r=1m&y=r"));
}

void FetchTest::noConnectionSaysNotConnected()
{
    openWindow(QStringLiteral("127.0.0.1:%1").arg(closedPort()), folder.path());
    fetch();

    QCOMPARE(boxes->seen().size(), size_t(1));
    const SeenMessageBox &box = boxes->seen()[0];
    QCOMPARE(box.text, QStringLiteral("Not connected"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.title, applicationTitle());
    QVERIFY(!box.hasParent);
    QCOMPARE(box.buttonCount, 1);
    QVERIFY(!QFileInfo::exists(folder.filePath("temp.png")));
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!ui->graphView->hasPicture());
}

void FetchTest::unwritableTemporaryFileIsReported()
{
    // Root passes permission bits, but not a regular file standing where a
    // folder must be: here both where the program's folder and where the
    // cache folder should be.
    const QString blocker = folder.filePath("not-a-folder");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/temp.png";
    QVERIFY(temp.startsWith(blocker + "/"));
    openWindow(QString::fromStdString(server.http().hostAndPort()), blocker);
    server.answer({200, "image/png", pngBytes(patternedPicture(4, 4))});
    fetch();

    QCOMPARE(boxes->seen().size(), size_t(1));
    QCOMPARE(boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes->seen()[0].text.contains("Cannot create file \"" + temp + "\""),
             qPrintable(boxes->seen()[0].text));
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!ui->graphView->hasPicture());
    QVERIFY(form->isVisible());
}

void FetchTest::busyWindowTakesNoInput()
{
    server.answer({200, "image/png", pngBytes(patternedPicture(7, 7))});
    // The answer waits until the input below has been made, however slow the
    // machine.
    server.holdAnswers();
    const QString domainsBefore = ui->domainList->toPlainText();
    ui->getButton->click();
    // The click has returned: the fetch goes on from the event loop.
    QVERIFY(form->isFetching());
    QCOMPARE(ui->getButton->text(), QStringLiteral("Please, wait..."));

    // A second click, by the mouse and by the program, and typing: none is
    // taken, and none comes back once the fetch is over.
    QTest::mouseClick(ui->getButton, Qt::LeftButton);
    ui->getButton->click();
    QTest::keyClicks(ui->domainList, QStringLiteral("zz"));
    QVERIFY(form->isFetching());
    // Resizing and painting go on meanwhile.
    PaintCounter counter(ui->getButton);
    form->resize(form->width() + 40, form->height() + 30);
    ui->getButton->update();
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY(form->isFetching());
    server.releaseAnswers();

    QTRY_VERIFY(!form->isFetching());
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QCOMPARE(server.http().requests().size(), size_t(1));
    QCOMPARE(ui->domainList->toPlainText(), domainsBefore);
    QCOMPARE(ui->graphView->picture(), patternedPicture(7, 7));
    QCOMPARE(boxes->seen().size(), size_t(0));
    QVERIFY(form->isVisible());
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

    const QString temp = folder.filePath("temp.png");
    Answer trickling{200, "image/png", ""};
    trickling.trickle = true;
    server.answer(trickling);
    ui->getButton->click();
    QTRY_VERIFY(QFileInfo(temp).size() >= 2);   // the answer is arriving, a byte at a time
    QVERIFY(form->isFetching());

    QElapsedTimer clock;
    clock.start();
    const int status = runUntilClosed(form.get(), viaExit);
    const qint64 took = clock.elapsed();
    server.stopTrickling();

    QCOMPARE(status, 0);
    QVERIFY(!form->isVisible());
    QVERIFY(!form->isFetching());
    QVERIFY2(!QFileInfo::exists(temp), "the partly written file is left");
    QCOMPARE(boxes->seen().size(), size_t(0));
    qInfo("the message loop ended %lld ms after the close", took);
    // The server's side of the dropped transfer ends too.
    QTRY_COMPARE(server.http().requests().size(), size_t(1));
}

void FetchTest::compressedAnswerFailsAtTheDecoder()
{
    // A server that codes its answer though the request asked for none:
    // 32 MiB of picture in some 32 KB.
    const QByteArray coded = gzipped(PngBytes::plainGreyFile(8192, 4096, 0) + QByteArray(32 << 20, '\0'));
    QVERIFY(!coded.isEmpty() && coded.size() < (1 << 20));
    Answer answer{200, "image/png", coded.toStdString()};
    answer.contentEncoding = "gzip";
    server.answer(answer);
    fetch();

    const auto seen = server.http().requests();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].acceptEncoding, std::string("identity"));
    // The bytes as sent, and the decoder's own refusal of them.
    const QString temp = folder.filePath("temp.png");
    QCOMPARE(fileBytes(temp), coded);
    QCOMPARE(boxes->seen().size(), size_t(1));
    QCOMPARE(boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes->seen()[0].text.startsWith("Cannot read PNG image \"" + temp + "\""),
             qPrintable(boxes->seen()[0].text));
    QVERIFY(!ui->graphView->hasPicture());
}

void FetchTest::readOnlyProgramFolderUsesTheCacheFolder()
{
    const QString program = folder.filePath("installed");
    QVERIFY(QDir().mkpath(program));
    ReadOnlyMount mount(program);
    if (!mount.isReadOnly())
        QSKIP("cannot mount a folder read-only here (needs root and mount(8))");
    openWindow(QString::fromStdString(server.http().hostAndPort()), program);
    const QString cached = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/temp.png";
    QVERIFY(cached.startsWith(folder.filePath("cache") + "/"));
    QCOMPARE(form->temporaryGraphPath(), cached);

    server.answer({200, "image/png", pngBytes(patternedPicture(12, 5))});
    fetch();
    QCOMPARE(boxes->seen().size(), size_t(0));
    QCOMPARE(ui->graphView->picture(), patternedPicture(12, 5));
    QVERIFY(!QFileInfo::exists(cached));

    // A failure leaves the answer where it was written, as beside the program.
    const QByteArray page("<html>Service unavailable</html>");
    server.answer({503, "text/html", page.toStdString()});
    fetch();
    QCOMPARE(boxes->seen().size(), size_t(1));
    QVERIFY2(boxes->seen()[0].text.contains(cached), qPrintable(boxes->seen()[0].text));
    QCOMPARE(fileBytes(cached), page);
    QVERIFY(QDir(program).isEmpty());
}

void FetchTest::plantedLinkIsReplacedNotFollowed()
{
    const QString temp = folder.filePath("temp.png");
    const QString target = folder.filePath("precious.txt");
    const QByteArray precious("someone else's file, not to be written through a link");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    QVERIFY(QFile::link(target, temp));

    server.answer({200, "image/png", pngBytes(patternedPicture(6, 3))});
    fetch();
    QCOMPARE(boxes->seen().size(), size_t(0));
    QCOMPARE(ui->graphView->picture(), patternedPicture(6, 3));
    QCOMPARE(fileBytes(target), precious);
    QVERIFY(!QFileInfo::exists(temp) && !QFileInfo(temp).isSymLink());

    // And on a failure the answer stands at the path, in a file of its own.
    QVERIFY(QFile::link(target, temp));
    server.answer({500, "text/html", "<html>oops</html>"});
    fetch();
    QCOMPARE(fileBytes(target), precious);
    QVERIFY(!QFileInfo(temp).isSymLink());
    QCOMPARE(fileBytes(temp), QByteArray("<html>oops</html>"));
}

void FetchTest::windowPaintsWhileALargePictureDecodes()
{
    // Small to send, 8192 x 8192 (256 MiB) to decode.
    const QByteArray large = PngBytes::plainGreyFile(8192, 8192, 0x33);
    server.answer({200, "image/png", large.toStdString()});
    const QString temp = folder.filePath("temp.png");

    // Paints of the button while the whole answer is in the file and the
    // fetch has not ended: that is, while the picture decodes.
    PaintCounter counter(ui->getButton);
    int paintsWhileDecoding = 0;
    QTimer repaint;
    connect(&repaint, &QTimer::timeout, this, [&] {
        if (form->isFetching() && QFileInfo(temp).size() == large.size())
            paintsWhileDecoding = counter.paints;
        ui->getButton->update();
    });
    repaint.start(5);
    ui->getButton->click();
    QTRY_VERIFY(QFileInfo(temp).size() == large.size() || !form->isFetching());
    const int paintsAtDecodeStart = counter.paints;
    QTRY_VERIFY_WITH_TIMEOUT(!form->isFetching(), 120000);
    repaint.stop();

    QVERIFY2(paintsWhileDecoding - paintsAtDecodeStart >= 3,
             qPrintable(QStringLiteral("%1 paints while decoding").arg(paintsWhileDecoding - paintsAtDecodeStart)));
    QCOMPARE(boxes->seen().size(), size_t(0));
    QCOMPARE(ui->graphView->picture().size(), QSize(8192, 8192));
    QCOMPARE(ui->graphView->picture().pixel(4000, 4000), qRgb(0x33, 0x33, 0x33));
    QVERIFY(!QFileInfo::exists(temp));
}

QTEST_MAIN(FetchTest)
#include "tst_fetch.moc"
