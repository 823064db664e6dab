// "Save graph as..." through the real save dialog, answered by typing into
// it: the temporary file's name is refused the way the dialog refuses a bad
// name and the dialog stays open for another; the name saved last is
// proposed next; and with HOME pointing at an empty folder, nothing is
// written under it, nor left in the temporary folder.

#include "filebytes.h"
#include "graphfixtures.h"
#include "modalwatcher.h"
#include "savefiledialog.h"
#include "testhttpserver.h"
#include "windowparts.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QtTest>

#include <deque>

using namespace viewer;

namespace {

QString scratchRoot; // outside HOME: home/, tmp/, cache/, work/

QString scratch(const QString &name)
{
    return scratchRoot + QLatin1Char('/') + name;
}

// Everything below a folder, as relative paths.
QStringList contents(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

// Puts each answer into the save dialog as it comes up and presses Enter;
// remembers the name the dialog proposed each time it opened.
class DialogTyper : public QObject
{
public:
    explicit DialogTyper(QStringList answers) : m_answers(answers.begin(), answers.end())
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogTyper::answer);
        m_timer.start(5);
    }
    QStringList proposed() const { return m_proposed; }
    bool allTyped() const { return m_answers.empty(); }

private:
    void answer()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || m_answers.empty())
            return;
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        if (dialog != m_last) {
            m_last = dialog;
            m_proposed << QDir(dialog->directory()).filePath(name->text());
        }
        const QString next = m_answers.front();
        m_answers.pop_front();
        // As a person picks a name: the dialog's own selection follows it, so
        // the name proposed before is no longer selected.
        dialog->selectFile(next);
        QTest::keyClick(name, Qt::Key_Return); // a refusal's box is answered meanwhile
    }

    QTimer m_timer;
    std::deque<QString> m_answers;
    QPointer<QFileDialog> m_last;
    QStringList m_proposed;
};

} // namespace

class SaveNameChooserTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void temporaryNameIsRefused_data();
    void temporaryNameIsRefused();
    void proposesTheNameSavedLast();
    void nothingIsWrittenUnderHome();

private:
    void fetch() { QVERIFY(pressGetAndWait(m_form.get(), m_ui->getButton)); }

    TestHttpServer m_server;
    std::unique_ptr<MainWindow> m_form;
    std::unique_ptr<WindowParts> m_ui;
    std::unique_ptr<ModalWatcher> m_boxes;
};

void SaveNameChooserTest::init()
{
    QDir(scratch("work")).removeRecursively();
    QVERIFY(QDir().mkpath(scratch("work/program")));
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    const std::string png = pngBytes(patternedPicture(13, 7));
    m_server.get("/graph", [png](const httplib::Request &, httplib::Response &response) {
        response.set_content(png, "image/png");
    });
    m_form = std::make_unique<MainWindow>(ViewerSettings{
        QString::fromStdString(m_server.hostAndPort()), QStringLiteral("http://maker.test/"), scratch("work/program")});
    m_ui = std::make_unique<WindowParts>(m_form.get());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_boxes = std::make_unique<ModalWatcher>();
    fetch();
    QVERIFY(m_ui->graphView->hasPicture());
}

void SaveNameChooserTest::cleanup()
{
    m_boxes.reset();
    m_ui.reset();
    m_form.reset();
}

void SaveNameChooserTest::temporaryNameIsRefused_data()
{
    QTest::addColumn<QString>("refused");
    const QString program = scratch("work/program");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QTest::newRow("beside the program") << program + "/temp.png";
    QTest::newRow("in the cache folder") << cache + "/temp.png";
    QTest::newRow("beside the program, through a dot") << program + "/./temp.png";
}

void SaveNameChooserTest::temporaryNameIsRefused()
{
    QFETCH(QString, refused);
    const QString good = scratch("work/program/graph.bmp");

    DialogTyper typer({refused, good});
    m_ui->saveGraphAs->trigger();
    QVERIFY(typer.allTyped());

    // One refusal, over the dialog, in its words; then the other name saved.
    QCOMPARE(m_boxes->seen().size(), size_t(1));
    const SeenMessageBox &box = m_boxes->seen()[0];
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, SaveFileDialog::refusalText(QStringLiteral("temp.png")));
    QVERIFY(box.text.contains(QLatin1String("temporary file")));
    QVERIFY(box.hasParent);
    QVERIFY(!QFileInfo::exists(refused));
    QVERIFY(fileBytes(good).startsWith("BM"));
    QCOMPARE(typer.proposed().size(), 1); // one dialog, kept open

    // The next fetch leaves the saved graph alone.
    fetch();
    QVERIFY(fileBytes(good).startsWith("BM"));
}

void SaveNameChooserTest::proposesTheNameSavedLast()
{
    const QString first = scratch("work/program/first.bmp");
    const QString second = scratch("work/program/second.bmp");
    DialogTyper typer({first, second});
    m_ui->saveGraphAs->trigger();
    m_ui->saveGraphAs->trigger();
    QVERIFY(typer.allTyped());
    QCOMPARE(typer.proposed().size(), 2);
    QCOMPARE(typer.proposed().at(1), first);
    QVERIFY(fileBytes(first).startsWith("BM"));
    QVERIFY(fileBytes(second).startsWith("BM"));
    QCOMPARE(m_boxes->seen().size(), size_t(0));
}

void SaveNameChooserTest::nothingIsWrittenUnderHome()
{
    DialogTyper typer({scratch("work/program/last.bmp")});
    m_ui->saveGraphAs->trigger();
    QVERIFY(typer.allTyped());
    QVERIFY(fileBytes(scratch("work/program/last.bmp")).startsWith("BM"));
    cleanup(); // the window and its dialog are gone, as at the program's end

    QCOMPARE(contents(scratch("home")), QStringList());
    QCOMPARE(contents(scratch("tmp")), QStringList());
}

int main(int argc, char *argv[])
{
    // Set before anything of Qt reads them: an empty HOME and a temporary
    // folder of the test's own, both to be left empty.
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot make a folder for the test");
    scratchRoot = root.path();
    for (const char *folder : {"home", "tmp", "cache", "work"})
        QDir().mkpath(scratch(QLatin1String(folder)));
    qputenv("HOME", QFile::encodeName(scratch("home")));
    qputenv("TMPDIR", QFile::encodeName(scratch("tmp")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch("cache")));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_STATE_HOME");

    QApplication application(argc, argv);
    SaveNameChooserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savenamechooser.moc"
