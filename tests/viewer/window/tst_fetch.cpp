// "Get...": the request, the download to the temporary file, the decoding and
// the picture shown, against a real HTTP server on 127.0.0.1.

#include "applicationtitle.h"
#include "filebytes.h"
#include "graphfixtures.h"
#include "modalwatcher.h"
#include "pngimage.h"
#include "testhttpserver.h"
#include "windowparts.h"

#include <QPushButton>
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
    void busyWindowTakesNoSecondClickAndClosesAfterwards();

private:
    // Opens a fresh window with these settings in place of the last one.
    void openWindow(const QString &host, const QString &programFolder);
    void fetch() { ui->getButton->click(); }

    GraphServer server;
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<WindowParts> ui;
    std::unique_ptr<ModalWatcher> boxes;
};

void FetchTest::init()
{
    QVERIFY(folder.isValid());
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
    // Root passes permission bits, but not a regular file standing where the
    // program's folder must be.
    const QString blocker = folder.filePath("not-a-folder");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    openWindow(QString::fromStdString(server.http().hostAndPort()), blocker);
    server.answer({200, "image/png", pngBytes(patternedPicture(4, 4))});
    fetch();

    QCOMPARE(boxes->seen().size(), size_t(1));
    QCOMPARE(boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes->seen()[0].text.contains(blocker + "/temp.png"), qPrintable(boxes->seen()[0].text));
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(!ui->graphView->hasPicture());
    QVERIFY(form->isVisible());
}

void FetchTest::busyWindowTakesNoSecondClickAndClosesAfterwards()
{
    server.answer({200, "image/png", pngBytes(patternedPicture(7, 7))});
    // The answer waits until the clicks below have been made, however slow
    // the machine.
    server.holdAnswers();
    QString captionDuringFetch;
    bool closedDuringFetch = true;
    const QString domainsBefore = ui->domainList->toPlainText();
    QTimer whileBusy;
    whileBusy.setInterval(10);
    connect(&whileBusy, &QTimer::timeout, form.get(), [&] {
        if (!form->isFetching())
            return;
        whileBusy.stop();
        captionDuringFetch = ui->getButton->text();
        // A second click, by the mouse and by the program, and typing.
        QTest::mouseClick(ui->getButton, Qt::LeftButton);
        ui->getButton->click();
        QTest::keyClicks(ui->domainList, QStringLiteral("zz"));
        form->windowHandle()->close();  // and a close request
        closedDuringFetch = !form->isVisible();
        server.releaseAnswers();
    });
    whileBusy.start();
    fetch();
    server.releaseAnswers(); // in case the window never got busy

    QCOMPARE(captionDuringFetch, QStringLiteral("Please, wait..."));
    QVERIFY(!closedDuringFetch);
    QCOMPARE(server.http().requests().size(), size_t(1));
    QCOMPARE(ui->domainList->toPlainText(), domainsBefore);
    QCOMPARE(ui->graphView->picture(), patternedPicture(7, 7));
    QTRY_VERIFY(!form->isVisible()); // the close is honoured once the fetch is done
}

QTEST_MAIN(FetchTest)
#include "tst_fetch.moc"
