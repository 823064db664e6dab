// Where the temporary graph file goes and how it is created: beside the
// program when that folder can be written, in the user's cache folder
// otherwise; always a fresh file, never written through a link.

#include "errors.h"
#include "freshfile.h"
#include "readonlymount.h"
#include "temporarygraphfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

} // namespace

class TestTemporaryGraphFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void folder_data();
    void folder();
    void readOnlyProgramFolderFallsBackToTheCache();

    void freshFileReplaces_data();
    void freshFileReplaces();
    void freshFileErrors_data();
    void freshFileErrors();

private:
    QString cacheFolder() const { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTemporaryGraphFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A cache folder of the test's own, not yet made.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("cache"))));
    QVERIFY(cacheFolder().startsWith(m_dir->filePath(QStringLiteral("cache"))));
}

void TestTemporaryGraphFile::folder_data()
{
    QTest::addColumn<QString>("programFolder");   // inside the test's folder
    QTest::addColumn<bool>("beside");             // true: the program's folder; false: the cache

    QTest::newRow("writable folder") << QStringLiteral("program") << true;
    QTest::newRow("a regular file, not a folder") << QStringLiteral("a file") << false;
    QTest::newRow("missing folder") << QStringLiteral("gone") << false;
}

void TestTemporaryGraphFile::folder()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, beside);

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("program")));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a file")), "x"));
    const QString program = m_dir->filePath(programFolder);

    const QString expectedFolder = beside ? program : cacheFolder();
    QCOMPARE(temporaryGraphFolder(program), expectedFolder);
    QCOMPARE(temporaryGraphPath(program), expectedFolder + QStringLiteral("/temp.png"));
    // The cache folder is there to be written into.
    QVERIFY(QFileInfo(expectedFolder).isDir());
}

void TestTemporaryGraphFile::readOnlyProgramFolderFallsBackToTheCache()
{
    const QString program = m_dir->filePath(QStringLiteral("installed"));
    QVERIFY(QDir().mkpath(program));
    ReadOnlyMount mount(program);
    if (!mount.isReadOnly())
        QSKIP("cannot mount a folder read-only here (needs root and mount(8))");
    QVERIFY(!QFile(program + QStringLiteral("/probe")).open(QIODevice::WriteOnly));

    const QString path = temporaryGraphPath(program);
    QCOMPARE(path, cacheFolder() + QStringLiteral("/temp.png"));
    // And the file can be made there.
    std::unique_ptr<QFile> file = createFreshFile(path);
    QCOMPARE(file->write("graph"), qint64(5));
    file->close();
    QCOMPARE(readFile(path), QByteArray("graph"));
}

void TestTemporaryGraphFile::freshFileReplaces_data()
{
    QTest::addColumn<QString>("standing");   // what stands at the path beforehand

    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("an earlier file, longer than the new one") << QStringLiteral("file");
    QTest::newRow("a hard link to another file") << QStringLiteral("hard link");
    QTest::newRow("a symbolic link to a file") << QStringLiteral("link");
    QTest::newRow("a symbolic link to nowhere") << QStringLiteral("dangling link");
    QTest::newRow("a symbolic link to a folder") << QStringLiteral("folder link");
}

void TestTemporaryGraphFile::freshFileReplaces()
{
    QFETCH(QString, standing);

    const QString path = m_dir->filePath(QStringLiteral("temp.png"));
    const QString target = m_dir->filePath(QStringLiteral("precious"));
    const QString nowhere = m_dir->filePath(QStringLiteral("nowhere"));
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    const QByteArray precious("someone else's data, longer than the graph");
    QVERIFY(writeFile(target, precious));
    QVERIFY(QDir().mkpath(folder));

    if (standing == QLatin1String("file"))
        QVERIFY(writeFile(path, precious));
    else if (standing == QLatin1String("hard link"))
        QVERIFY(run(QStringLiteral("ln"), {target, path}));
    else if (standing == QLatin1String("link"))
        QVERIFY(QFile::link(target, path));
    else if (standing == QLatin1String("dangling link"))
        QVERIFY(QFile::link(nowhere, path));
    else if (standing == QLatin1String("folder link"))
        QVERIFY(QFile::link(folder, path));

    std::unique_ptr<QFile> file = createFreshFile(path);
    QVERIFY(file->isOpen());
    QCOMPARE(file->write("graph"), qint64(5));
    file->close();

    const QFileInfo made(path);
    QVERIFY(!made.isSymLink());
    QVERIFY(made.isFile());
    QCOMPARE(readFile(path), QByteArray("graph"));
    QCOMPARE(readFile(target), precious);
    QVERIFY(!QFileInfo::exists(nowhere));
    QVERIFY(QDir(folder).isEmpty());
}

void TestTemporaryGraphFile::freshFileErrors_data()
{
    QTest::addColumn<QString>("path");     // inside the test's folder
    QTest::addColumn<QString>("reason");

    // Root passes permission bits, but not these.
    QTest::newRow("folder is a regular file") << QStringLiteral("a file/temp.png") << QStringLiteral("Not a directory");
    QTest::newRow("a folder stands there") << QStringLiteral("a folder") << QStringLiteral("directory");
    QTest::newRow("folder missing") << QStringLiteral("gone/temp.png") << QStringLiteral("No such file");
}

void TestTemporaryGraphFile::freshFileErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a file")), "not a folder"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("a folder")));
    const QString target = m_dir->filePath(path);
    try {
        createFreshFile(target);
        QFAIL("no error was raised");
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), target);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        const QString expected = QStringLiteral("Cannot create file \"%1\": ").arg(target);
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(expected), error.what());
    }
    // Nothing standing there was removed.
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("a folder"))).isDir());
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("a file"))), QByteArray("not a folder"));
}

QTEST_GUILESS_MAIN(TestTemporaryGraphFile)
#include "tst_temporarygraphfile.moc"
