// "Save graph as...": the shown graph written as a BMP file.

#include "bmpreader.h"
#include "filebytes.h"
#include "graphfixtures.h"
#include "modalwatcher.h"
#include "testhttpserver.h"
#include "windowparts.h"

#include <QPushButton>
#include <QtTest>

#include <mutex>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace viewer;

namespace {

// A failed open makes QVERIFY fail the test and return from this helper only; the calling test
// goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SaveTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesAnIndependentlyReadableBmp_data();
    void writesAnIndependentlyReadableBmp();
    void nothingOpensBeforeAGraphIsShown();
    void pngNameStillGetsBmpAndReplacesWithoutAsking();
    void proposesTheNameSavedLast();
    void cancelWritesNothing();
    void savesTheEarlierGraphAfterAFailedFetch();
    void failedWriteIsReportedAndLeavesTheOldFileWhole();

private:
    void serve(const std::string &body);
    // As in writeFile, a failed check here returns only from this helper.
    void fetch() { QVERIFY(pressGetAndWait(form.get(), ui->getButton)); }
    // Answers the dialog with `path`, remembering what it proposed.
    void answerDialogWith(const QString &path);

    TestHttpServer server;
    // Guards body, which serve writes and the /graph handler reads when the server answers a
    // request.
    std::mutex bodyMutex;
    std::string body;
    std::unique_ptr<QTemporaryDir> scratch; // fresh for every test
    QTemporaryDir &folder() { return *scratch; }
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<WindowParts> ui;
    std::unique_ptr<ModalWatcher> boxes;
    // Each name the save dialog proposed, in order, added by the answerer that answerDialogWith
    // installs.
    QStringList proposedNames;
};

void SaveTest::init()
{
    // Every test gets a new, empty folder, so leftover checks and file counts start from nothing.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(folder().isValid());
    server.get("/graph", [this](const httplib::Request &, httplib::Response &response) {
        std::lock_guard lock(bodyMutex);
        response.set_content(body, "image/png");
    });
    // The folder given as the third setting is the same one every test saves into and then lists.
    form = std::make_unique<MainWindow>(ViewerSettings{QString::fromStdString(server.hostAndPort()),
                                                       QStringLiteral("http://maker.test/"), folder().path()});
    ui = std::make_unique<WindowParts>(form.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The watcher is created only after the window is shown; seen() then lists the message boxes
    // that appear during the test.
    boxes = std::make_unique<ModalWatcher>();
    proposedNames.clear();
}

void SaveTest::cleanup()
{
    // Resetting in reverse order of creation lets the parts built from the window go before the
    // window, and the folder go last.
    boxes.reset();
    ui.reset();
    form.reset();
    scratch.reset();
}

void SaveTest::serve(const std::string &next)
{
    std::lock_guard lock(bodyMutex);
    body = next;
}

void SaveTest::answerDialogWith(const QString &path)
{
    // An empty path makes the answerer return nullopt, which the tests treat as the user
    // cancelling; the proposal is recorded either way.
    ui->saveNameChooser->setAnswerer([this, path](const QString &proposed) -> std::optional<QString> {
        proposedNames << proposed;
        if (path.isEmpty())
            return std::nullopt;
        return path;
    });
}

void SaveTest::writesAnIndependentlyReadableBmp_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("odd width, padded rows") << QSize(13, 7);
    QTest::newRow("even width") << QSize(16, 6);
    QTest::newRow("one pixel") << QSize(1, 1);
}

void SaveTest::writesAnIndependentlyReadableBmp()
{
    QFETCH(QSize, size);
    const QImage picture = patternedPicture(size.width(), size.height());
    serve(pngBytes(picture));
    fetch();
    // Checks that the served picture is the one shown, so any later difference must come from the
    // save.
    QCOMPARE(ui->graphView->picture(), picture);

    const QString path = folder().filePath("graph.bmp");
    answerDialogWith(path);
    ui->saveGraphAs->trigger();

    QString why;
    // readBmp parses the file on its own, without the window's code, and puts the reason for a
    // rejection in why.
    const std::optional<BmpFile> bmp = readBmp(fileBytes(path), &why);
    QVERIFY2(bmp, qPrintable(why));
    QCOMPARE(bmp->width, size.width());
    QCOMPARE(bmp->height, size.height());
    // A BMP starts with a 14-byte file header followed by the info header, so with a 40-byte info
    // header the pixels cannot start before byte 54.
    QVERIFY(bmp->pixelOffset >= 14 + bmp->infoSize);
    QCOMPARE(bmp->pixels, picture);
    QCOMPARE(boxes->seen().size(), size_t(0));
}

void SaveTest::nothingOpensBeforeAGraphIsShown()
{
    answerDialogWith(folder().filePath("never.bmp"));
    ui->saveGraphAs->trigger();
    // With no graph shown, the answerer is never called, so nothing is proposed.
    QVERIFY(proposedNames.isEmpty());
    QVERIFY(!QFileInfo::exists(folder().filePath("never.bmp")));
    QCOMPARE(boxes->seen().size(), size_t(0));
}

void SaveTest::pngNameStillGetsBmpAndReplacesWithoutAsking()
{
    serve(pngBytes(patternedPicture(9, 4)));
    fetch();
    const QString path = folder().filePath("graph.png");
    writeFile(path, QByteArray("an older file of that name"));

    answerDialogWith(path);
    ui->saveGraphAs->trigger();

    const QByteArray saved = fileBytes(path);
    // "BM" is the BMP signature: the content is BMP even though the name ends in .png.
    QVERIFY(saved.startsWith("BM"));
    QString why;
    QVERIFY2(readBmp(saved, &why), qPrintable(why));
    // An existing file is replaced without a message box.
    QCOMPARE(boxes->seen().size(), size_t(0)); // no overwrite question, no error
}

void SaveTest::proposesTheNameSavedLast()
{
    serve(pngBytes(patternedPicture(3, 3)));
    fetch();
    const QString first = folder().filePath("first.bmp");
    answerDialogWith(first);
    ui->saveGraphAs->trigger();
    answerDialogWith(folder().filePath("second.bmp"));
    ui->saveGraphAs->trigger();

    // The first dialog proposes an empty name; the second proposes the path saved before.
    QCOMPARE(proposedNames, QStringList({QString(), first}));
    QVERIFY(QFileInfo::exists(folder().filePath("second.bmp")));
}

void SaveTest::cancelWritesNothing()
{
    serve(pngBytes(patternedPicture(3, 3)));
    fetch();
    answerDialogWith(QString());
    ui->saveGraphAs->trigger();
    // The dialog opened once, and cancelling leaves the folder with no files.
    QCOMPARE(proposedNames.size(), 1);
    QCOMPARE(QDir(folder().path()).entryList(QDir::Files), QStringList());
}

void SaveTest::savesTheEarlierGraphAfterAFailedFetch()
{
    const QImage earlier = patternedPicture(11, 5);
    serve(pngBytes(earlier));
    fetch();
    // A body that is not a picture fails to decode, but the earlier graph stays as the one to
    // save.
    serve("<html>not a picture</html>");
    fetch();
    QCOMPARE(boxes->seen().size(), size_t(1)); // the decoder's error

    const QString path = folder().filePath("kept.bmp");
    answerDialogWith(path);
    ui->saveGraphAs->trigger();
    QString why;
    const std::optional<BmpFile> bmp = readBmp(fileBytes(path), &why);
    QVERIFY2(bmp, qPrintable(why));
    QCOMPARE(bmp->pixels, earlier);
}

void SaveTest::failedWriteIsReportedAndLeavesTheOldFileWhole()
{
    const QImage picture = patternedPicture(100, 100);
    serve(pngBytes(picture));
    fetch();

    // Below a regular file no file can be created, not even by root.
    const QString blocker = folder().filePath("plain-file");
    writeFile(blocker, "x");
    // No file can be created below a regular file, so the write must fail.
    const QString impossible = blocker + "/graph.bmp";
    answerDialogWith(impossible);
    ui->saveGraphAs->trigger();
    QCOMPARE(boxes->seen().size(), size_t(1));
    QCOMPARE(boxes->seen()[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes->seen()[0].text.contains(impossible), qPrintable(boxes->seen()[0].text));
    QCOMPARE(ui->graphView->picture(), picture);
    // Emptying the list means the counts below cover only the second failure.
    boxes->clear();

#ifdef Q_OS_UNIX
    // A write that fails part-way (here: the process may not write files larger
    // than 4 KiB; the BMP needs 30 KiB) must not destroy the file it replaces.
    const QString existing = folder().filePath("existing.bmp");
    // 2000 bytes is under the 4096-byte limit, and the limit is set only after this file is
    // written.
    const QByteArray oldContent(2000, 'o');
    writeFile(existing, oldContent);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write return an error instead of
    // ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    answerDialogWith(existing);
    ui->saveGraphAs->trigger();
    // The limit and handler are restored before any check, because a failing check returns at once
    // and would leave them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(boxes->seen().size(), size_t(1));
    QVERIFY2(boxes->seen()[0].text.contains(existing), qPrintable(boxes->seen()[0].text));
    QCOMPARE(fileBytes(existing), oldContent);
    const QStringList leftovers = QDir(folder().path()).entryList(QDir::Files);
    // Only the old file and the blocker remain, so the failed save left no partial or temporary
    // file.
    QCOMPARE(leftovers, QStringList({"existing.bmp", "plain-file"}));
#endif

    // The program goes on: a later save to a good place works.
    answerDialogWith(folder().filePath("after.bmp"));
    // A later save to a writable place still succeeds, so the failures leave nothing behind that
    // blocks it.
    ui->saveGraphAs->trigger();
    QVERIFY(fileBytes(folder().filePath("after.bmp")).startsWith("BM"));
}

QTEST_MAIN(SaveTest)
#include "tst_save.moc"
