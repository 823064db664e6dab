// Where the temporary graph file goes: beside the program when that folder
// can be written, in the user's cache folder otherwise or when the name there
// is taken by something that cannot be removed; and which names a save must
// refuse because they are that file's.

#include "errors.h"
#include "freshfile.h"
#include "readonlymount.h"
#include "standingnodes.h"
#include "temporarygraphfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace viewer;

// Each test function gets a fresh test folder holding a "program" folder, and a cache location
// pointed inside that test folder.
class TestTemporaryGraphFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folder_data();
    void folder();
    void readOnlyProgramFolderFallsBackToTheCache();
    void takenNameFallsBackToTheCache_data();
    void takenNameFallsBackToTheCache();
    void bothPlacesTakenNamesTheCache();
    void temporaryNames_data();
    void temporaryNames();

private:
    // Follows XDG_CACHE_HOME as set in init, so it names a folder inside the test folder.
    QString cacheFolder() const { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }
    QString program() const { return m_dir->filePath(QStringLiteral("program")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTemporaryGraphFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A cache folder of the test's own, not yet made.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("cache"))));
    // Confirms that QStandardPaths follows the variable; otherwise the tests below would write
    // into the user's real cache.
    QVERIFY(cacheFolder().startsWith(m_dir->filePath(QStringLiteral("cache"))));
    QVERIFY(QDir().mkpath(program()));
}

void TestTemporaryGraphFile::cleanup()
{
    // Clears the immutable flag that takenNameFallsBackToTheCache may set, which would otherwise
    // keep the folder from being deleted.
    StandingNodes::makeMutable(QDir(program()).filePath(QStringLiteral("temp.png")));
    m_dir.reset();
}

void TestTemporaryGraphFile::folder_data()
{
    QTest::addColumn<QString>("programFolder"); // inside the test's folder
    QTest::addColumn<bool>("beside");           // true: the program's folder; false: the cache

    QTest::newRow("writable folder") << QStringLiteral("program") << true;
    QTest::newRow("a regular file, not a folder") << QStringLiteral("a file") << false;
    QTest::newRow("missing folder") << QStringLiteral("gone") << false;
}

void TestTemporaryGraphFile::folder()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, beside);

    // Written so that the "a file" row names a regular file; "gone" is never made.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a file")), "x"));
    const QString folder = m_dir->filePath(programFolder);

    // The file name is always "temp.png", joined with '/' to whichever folder is chosen.
    const QString expectedFolder = beside ? folder : cacheFolder();
    QCOMPARE(temporaryGraphFolder(folder), expectedFolder);
    QCOMPARE(temporaryGraphPath(folder), expectedFolder + QStringLiteral("/temp.png"));
    // The cache folder is there to be written into.
    QVERIFY(QFileInfo(expectedFolder).isDir());
    // And the file is made there.
    const std::unique_ptr<FreshFile> file = createTemporaryGraphFile(folder);
    QCOMPARE(file->path(), expectedFolder + QStringLiteral("/temp.png"));
}

void TestTemporaryGraphFile::readOnlyProgramFolderFallsBackToTheCache()
{
    const QString installed = m_dir->filePath(QStringLiteral("installed"));
    QVERIFY(QDir().mkpath(installed));
    ReadOnlyMount mount(installed);
    if (!mount.isReadOnly())
        QSKIP("cannot mount a folder read-only here (needs root and mount(8))");
    // Proves the mount refuses writes, so the fallback below happens for that reason and not
    // another.
    QVERIFY(!QFile(installed + QStringLiteral("/probe")).open(QIODevice::WriteOnly));

    const QString path = temporaryGraphPath(installed);
    QCOMPARE(path, cacheFolder() + QStringLiteral("/temp.png"));
    {
        const std::unique_ptr<FreshFile> file = createTemporaryGraphFile(installed);
        QCOMPARE(file->path(), path);
        file->write("graph", 5);
    }
    // The file is still there after the object is destroyed, so leaving the scope does not remove
    // it.
    QCOMPARE(readFile(path), QByteArray("graph"));
}

void TestTemporaryGraphFile::takenNameFallsBackToTheCache_data()
{
    QTest::addColumn<QString>("standing");
    QTest::newRow("a folder at the name") << QStringLiteral("folder");
    QTest::newRow("an immutable file at the name") << QStringLiteral("immutable");
}

// A folder with something inside, or an immutable file, takes the name beside the program. The
// file must then be made in the cache, leaving what stands there untouched.
void TestTemporaryGraphFile::takenNameFallsBackToTheCache()
{
    QFETCH(QString, standing);

    const QString beside = QDir(program()).filePath(QStringLiteral("temp.png"));
    if (standing == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(beside + QStringLiteral("/inside")));
    } else {
        QVERIFY(writeFile(beside, "kept"));
        if (!StandingNodes::makeImmutable(beside))
            QSKIP("cannot make a file immutable here (needs root and chattr)");
    }

    {
        const std::unique_ptr<FreshFile> file = createTemporaryGraphFile(program());
        QCOMPARE(file->path(), cacheFolder() + QStringLiteral("/temp.png"));
        file->write("graph", 5);
    }
    QCOMPARE(readFile(cacheFolder() + QStringLiteral("/temp.png")), QByteArray("graph"));
    // What stands beside the program stays as it was.
    if (standing == QLatin1String("folder"))
        QVERIFY(QFileInfo(beside + QStringLiteral("/inside")).isDir());
    else
        QCOMPARE(readFile(beside), QByteArray("kept"));
}

void TestTemporaryGraphFile::bothPlacesTakenNamesTheCache()
{
    // Folders at both names. The error must name the cache path, the second place tried, and carry
    // the system's directory reason.
    QVERIFY(QDir().mkpath(QDir(program()).filePath(QStringLiteral("temp.png"))));
    QVERIFY(QDir().mkpath(cacheFolder() + QStringLiteral("/temp.png")));
    try {
        createTemporaryGraphFile(program());
        QFAIL("no error was raised");
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), cacheFolder() + QStringLiteral("/temp.png"));
        QVERIFY2(error.reason().contains(QLatin1String("Is a directory")), error.what());
    }
}

void TestTemporaryGraphFile::temporaryNames_data()
{
    // The first letter is replaced with a real folder below; "L" stands for a symbolic link to the
    // program's folder.
    QTest::addColumn<QString>("chosen"); // "P": the program's folder, "C": the cache folder
    QTest::addColumn<bool>("refused");

    QTest::newRow("beside the program") << "P/temp.png" << true;
    QTest::newRow("in the cache folder") << "C/temp.png" << true;
    QTest::newRow("with a dot in the path") << "P/./temp.png" << true;
    QTest::newRow("through a folder and back") << "P/sub/../temp.png" << true;
    QTest::newRow("through a link to the program's folder") << "L/temp.png" << true;
    QTest::newRow("a link to the temporary name") << "P/sub/link.bmp" << true;
    // Not refused: a longer name, a name differing only in case, the same name in another folder,
    // and a name in a missing folder. The comparison is exact and made on resolved folders, not on
    // the file name alone.
    QTest::newRow("another name beside the program") << "P/temp.png.bmp" << false;
    QTest::newRow("another case") << "P/Temp.png" << false;
    QTest::newRow("the same name elsewhere") << "P/sub/temp.png" << false;
    QTest::newRow("in a missing folder") << "P/gone/temp.png" << false;
}

void TestTemporaryGraphFile::temporaryNames()
{
    QFETCH(QString, chosen);
    QFETCH(bool, refused);

    QVERIFY(QDir().mkpath(program() + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(cacheFolder()));
    const QString linkToProgram = m_dir->filePath(QStringLiteral("link-to-program"));
    QVERIFY(QFile::link(program(), linkToProgram));
    // Links to the temporary file, which is not there now: a save would write
    // through it.
    QVERIFY(QFile::link(program() + QStringLiteral("/temp.png"), program() + QStringLiteral("/sub/link.bmp")));

    QString path = chosen;
    // Swaps the letter for its folder. For example, "P/sub/../temp.png" becomes program() +
    // "/sub/../temp.png", which must still be refused once resolved.
    path.replace(0, 1,
                 chosen.startsWith(QLatin1Char('P'))   ? program()
                 : chosen.startsWith(QLatin1Char('C')) ? cacheFolder()
                                                       : linkToProgram);
    // Asked first with neither temporary file present, then again after both are written, so the
    // answer must not depend on whether the file exists.
    QCOMPARE(isTemporaryGraphName(path, program()), refused);
    // Whether the file stands there or not.
    QVERIFY(writeFile(program() + QStringLiteral("/temp.png"), "answer"));
    QVERIFY(writeFile(cacheFolder() + QStringLiteral("/temp.png"), "answer"));
    QCOMPARE(isTemporaryGraphName(path, program()), refused);
}

// Runs with a core application only; none of these tests needs a GUI.
QTEST_GUILESS_MAIN(TestTemporaryGraphFile)
#include "tst_temporarygraphfile.moc"
