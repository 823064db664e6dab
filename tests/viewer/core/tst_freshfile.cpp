// The file a download writes: always a regular file this program created,
// whatever stood at the path (a file, a link, a pipe, a socket, a device
// node); never written through a link or opened where it could block; read
// back through the same open file whatever the name leads to by then; a
// failed write keeps the system's reason, on a disk that is really full.

#include "errors.h"
#include "freshfile.h"
#include "smalldisk.h"
#include "standingnodes.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace viewer;

namespace {

// Uses lstat so that a symbolic link at the path is judged as the link itself. A link to a regular
// file therefore gives false, and so does a path where nothing stands. This is what lets the
// replacement test tell a fresh file from a link left in place.
bool isRegularFile(const QString &path)
{
    struct stat standing
    {};
    // The && stops before st_mode is read when lstat fails, so a missing path simply yields false.
    return ::lstat(QFile::encodeName(path).constData(), &standing) == 0 && S_ISREG(standing.st_mode);
}

} // namespace

// Each test function gets its own temporary folder from init, which cleanup deletes again, so no
// row sees what an earlier row left at the name.
class TestFreshFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacesWhateverStands_data();
    void replacesWhateverStands();
    void refusals_data();
    void refusals();
    void readsBackTheFileItWrote_data();
    void readsBackTheFileItWrote();
    void fullDiskNamesItselfAndRemoveFreesIt();

private:
    // The download name every test aims at. It can only be used between init and cleanup, because
    // m_dir is empty outside them.
    QString path() const { return m_dir->filePath(QStringLiteral("temp.png")); }

    // Held by pointer so that init can make a new folder for each test function and cleanup can
    // delete it; QTemporaryDir removes its folder when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFreshFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // If the folder cannot be made, the test function fails here before its body runs.
    QVERIFY(m_dir->isValid());
}

void TestFreshFile::cleanup()
{
    // An immutable file would keep the folder from being removed.
    StandingNodes::makeMutable(path());
    // makeMutable runs after every test, including those that never made anything immutable, and
    // it must come before the folder is deleted.
    m_dir.reset();
}

void TestFreshFile::replacesWhateverStands_data()
{
    // Each row names one thing that stands at path() before the FreshFile is made; "nothing"
    // matches no branch and plants nothing.
    QTest::addColumn<QString>("standing"); // what stands at the path beforehand

    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("an earlier file, longer than the new one") << QStringLiteral("file");
    QTest::newRow("a read-only file") << QStringLiteral("read-only file");
    QTest::newRow("a hard link to another file") << QStringLiteral("hard link");
    QTest::newRow("a symbolic link to a file") << QStringLiteral("link");
    QTest::newRow("a symbolic link to nowhere") << QStringLiteral("dangling link");
    QTest::newRow("a symbolic link to a folder") << QStringLiteral("folder link");
    // Opened in place, a pipe without a reader would block for good.
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
    QTest::newRow("a socket") << QStringLiteral("socket");
    QTest::newRow("a device node") << QStringLiteral("device");
}

// The planted file, link or node must give way to a new regular file holding exactly "graph". The
// file "precious" must keep its bytes, "nowhere" must never come into being, and "folder" must
// stay empty.
void TestFreshFile::replacesWhateverStands()
{
    QFETCH(QString, standing);

    const QString target = m_dir->filePath(QStringLiteral("precious"));
    const QString nowhere = m_dir->filePath(QStringLiteral("nowhere"));
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    // 42 bytes against the 5 written later. Writing over it in place without truncating would read
    // back as "graph" followed by 37 old bytes, and the comparison on the new file would fail.
    const QByteArray precious("someone else's data, longer than the graph");
    QVERIFY(writeFile(target, precious));
    QVERIFY(QDir().mkpath(folder));

    if (standing == QLatin1String("file")) {
        QVERIFY(writeFile(path(), precious));
    } else if (standing == QLatin1String("read-only file")) {
        QVERIFY(writeFile(path(), precious));
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
    } else if (standing == QLatin1String("hard link")) {
        // A second name for precious's own data, so writing through it in place would change
        // precious, which is checked afterwards.
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path()).constData()), 0);
    } else if (standing == QLatin1String("link")) {
        QVERIFY(QFile::link(target, path()));
    } else if (standing == QLatin1String("dangling link")) {
        // Writing through this link would create "nowhere", which is checked after the write.
        QVERIFY(QFile::link(nowhere, path()));
    } else if (standing == QLatin1String("folder link")) {
        // Opening through this link would make or fail on a name inside "folder"; the folder is
        // checked to be empty afterwards.
        QVERIFY(QFile::link(folder, path()));
    } else if (standing == QLatin1String("pipe")) {
        QVERIFY(StandingNodes::plantPipe(path()));
    } else if (standing == QLatin1String("socket")) {
        QVERIFY(StandingNodes::plantSocket(path()));
    } else if (standing == QLatin1String("device")) {
        // Where no device node can be made, the row is skipped rather than failed, unlike the pipe
        // and socket rows.
        if (!StandingNodes::plantDevice(path()))
            QSKIP("cannot make a device node here (needs root)");
    }

    try {
        FreshFile file(path());
        QCOMPARE(file.path(), path());
        file.write("graph", 5);
        file.finishWriting();
    } catch (const InOutError &error) {
        // Any InOutError from making, writing or finishing fails the row with the error's own
        // message.
        QFAIL(error.what());
    }

    // Checked with lstat, so a link still standing at the name fails here even if it led to a file
    // holding "graph".
    QVERIFY(isRegularFile(path()));
    QCOMPARE(readFile(path()), QByteArray("graph"));
    QCOMPARE(readFile(target), precious);
    QVERIFY(!QFileInfo::exists(nowhere));
    QVERIFY(QDir(folder).isEmpty());
}

void TestFreshFile::refusals_data()
{
    // Paths are joined to the test folder, so "gone/temp.png" names a folder that does not exist.
    QTest::addColumn<QString>("name");     // inside the test's folder
    QTest::addColumn<QString>("standing"); // what stands there and must stay
    // Matched as a substring of the error's reason, not compared whole.
    QTest::addColumn<QString>("reason");

    // Root passes permission bits, but not these.
    QTest::newRow("a folder stands there")
        << QStringLiteral("temp.png") << QStringLiteral("folder") << QStringLiteral("Is a directory");
    QTest::newRow("an immutable file stands there")
        << QStringLiteral("temp.png") << QStringLiteral("immutable") << QStringLiteral("Operation not permitted");
    QTest::newRow("the folder is a regular file")
        << QStringLiteral("a file/temp.png") << QString() << QStringLiteral("Not a directory");
    QTest::newRow("the folder is missing")
        << QStringLiteral("gone/temp.png") << QString() << QStringLiteral("No such file");
}

void TestFreshFile::refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, standing);
    QFETCH(QString, reason);

    // Always made: it serves as the parent folder in the "Not a directory" row and is checked
    // unchanged in every row.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a file")), "not a folder"));
    if (standing == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("temp.png")));
    } else if (standing == QLatin1String("immutable")) {
        QVERIFY(writeFile(path(), "kept"));
        if (!StandingNodes::makeImmutable(path()))
            QSKIP("cannot make a file immutable here (needs root and chattr)");
    }
    const QString target = m_dir->filePath(name);
    try {
        // Making the object alone must throw; no write is attempted.
        FreshFile file(target);
        QFAIL("no error was raised");
    } catch (const InOutError &error) {
        // The error must carry the exact path it was given. Its what() must begin with the quoted
        // path followed by ": ", with the system's reason after that.
        QCOMPARE(error.path(), target);
        QVERIFY2(error.reason().contains(reason), qPrintable(error.reason()));
        const QString expected = QStringLiteral("Cannot create file \"%1\": ").arg(target);
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(expected), error.what());
    }
    // Nothing standing there was removed.
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("a file"))), QByteArray("not a folder"));
    // The refused creation must leave the folder standing and the immutable file's four bytes as
    // they were.
    if (standing == QLatin1String("folder"))
        QVERIFY(QFileInfo(path()).isDir());
    if (standing == QLatin1String("immutable"))
        QCOMPARE(readFile(path()), QByteArray("kept"));
}

void TestFreshFile::readsBackTheFileItWrote_data()
{
    // Each row changes what the name leads to after finishWriting, while the FreshFile stays open.
    QTest::addColumn<QString>("meanwhile"); // what happens to the name after the writing

    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("the name removed") << QStringLiteral("removed");
    QTest::newRow("another file put there") << QStringLiteral("file");
    QTest::newRow("a named pipe put there") << QStringLiteral("pipe");
    QTest::newRow("a link to another file put there") << QStringLiteral("link");
}

// The reading must return the bytes written, whatever the name leads to by then. This shows the
// reading goes through the file already open and not through the name.
void TestFreshFile::readsBackTheFileItWrote()
{
    QFETCH(QString, meanwhile);

    const QString other = m_dir->filePath(QStringLiteral("other"));
    QVERIFY(writeFile(other, "someone else's"));
    // 12 bytes of text plus 5000, so 5012 in all. The two writes split exactly after the 12-byte
    // prefix, so appending from the first write's end is checked too.
    const QByteArray graph = QByteArray("graph bytes ") + QByteArray(5000, 'g');

    FreshFile file(path());
    file.write(graph.constData(), 12);
    file.write(graph.constData() + 12, graph.size() - 12);
    file.finishWriting();

    if (meanwhile != QLatin1String("nothing"))
        QVERIFY(QFile::remove(path()));
    if (meanwhile == QLatin1String("file"))
        QVERIFY(writeFile(path(), "planted"));
    else if (meanwhile == QLatin1String("pipe"))
        QVERIFY(StandingNodes::plantPipe(path()));
    else if (meanwhile == QLatin1String("link"))
        QVERIFY(QFile::link(other, path()));

    // Twice: each reading starts at the beginning.
    for (int round = 0; round < 2; ++round) {
        try {
            // A new device is opened on each call; the unique_ptr closes it at the end of each
            // round, and the second round still reads all 5012 bytes from the start.
            const std::unique_ptr<QIODevice> reading = file.openForReading();
            QVERIFY(reading->isOpen());
            QCOMPARE(reading->readAll(), graph);
        } catch (const InOutError &error) {
            QFAIL(error.what());
        }
    }

    // Removing the file leaves whatever else stands at the name.
    file.remove();
    // After remove, the name is absent only where nothing new was put there. Otherwise the planted
    // entry must survive, so remove must not delete by name alone.
    if (meanwhile == QLatin1String("nothing") || meanwhile == QLatin1String("removed")) {
        QVERIFY(!QFileInfo::exists(path()));
    } else {
        // isSymLink is checked as well because exists() follows the link; the link row passes
        // either way since "other" exists.
        QVERIFY(QFileInfo(path()).isSymLink() || QFileInfo::exists(path()));
        if (meanwhile == QLatin1String("file"))
            QCOMPARE(readFile(path()), QByteArray("planted"));
    }
    // Neither the link planted in the "link" row nor remove may touch the file it points to.
    QCOMPARE(readFile(other), QByteArray("someone else's"));
}

void TestFreshFile::fullDiskNamesItselfAndRemoveFreesIt()
{
    const QString folder = m_dir->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    // A 64 KiB disk mounted over "folder", so that filling it takes little time and leaves the
    // test's other disk alone.
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.isMounted())
        QSKIP("cannot mount a small disk here (needs root and mount(8))");
    const qint64 freeBefore = disk.freeBytes();
    // With no free space, the loop bound would be zero and the QFAIL would report a disk that
    // never filled.
    QVERIFY(freeBefore > 0);

    const QString target = QDir(folder).filePath(QStringLiteral("temp.png"));
    auto file = std::make_unique<FreshFile>(target);
    // 1000-byte pieces: the one that fills the disk is written in part, and
    // the next finds no room at all.
    const QByteArray piece(1000, 'x');
    qint64 written = 0;
    try {
        // The bound stops a disk that never fills. For example, with 40 000 bytes free the loop
        // gives up after 400 000 bytes, or 400 pieces. written grows only after a write returns,
        // so it counts whole pieces written.
        for (; written < 10 * freeBefore; written += piece.size())
            file->write(piece.constData(), piece.size());
        QFAIL("the disk never filled");
    } catch (const InOutError &error) {
        QCOMPARE(error.path(), target);
        // The reason must be exactly the system's text for a full disk, not a message of the
        // program's own.
        QCOMPARE(error.reason(), QStringLiteral("No space left on device"));
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Cannot write file \"%1\": No space left on device").arg(target));
    }
    // At least one whole 1000-byte piece went in before the failure, so the file really holds data
    // on the disk.
    QVERIFY(written > 0);
    QVERIFY(disk.freeBytes() < freeBefore);

    file->remove();
    QVERIFY(!QFileInfo::exists(target));
    file.reset(); // the space of a removed file comes back once it is closed
    // Equality, not just growth: once the object is gone, nothing the failed download wrote keeps
    // any space.
    QCOMPARE(disk.freeBytes(), freeBefore);
}

QTEST_GUILESS_MAIN(TestFreshFile)
#include "tst_freshfile.moc"
