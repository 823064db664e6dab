// The file a download writes, on Windows: created exclusively whatever stood
// at the name (an earlier or read-only file, a link); refused where a folder
// stands or another program holds the file open, and then made in the cache
// folder (%LOCALAPPDATA%); while it is open nobody else writes, renames or
// deletes it; read back through the same open file; and its removal deletes
// exactly that file and frees the name at once for the next fetch.

#include "errors.h"
#include "freshfile.h"
#include "temporarygraphfile.h"
#include "testfiles.h"
#include "windowsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include <windows.h>

using namespace viewer;

namespace {

std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Another program's hold on a file: opened with the given share mode.
class HeldFile
{
public:
    HeldFile(const QString &path, DWORD access, DWORD share)
        : m_handle(CreateFileW(nativeName(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    ~HeldFile()
    {
        if (isHeld())
            CloseHandle(m_handle);
    }
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isHeld() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// Whether another program could open the file for `access`.
bool othersCanOpen(const QString &path, DWORD access)
{
    const HeldFile other(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return other.isHeld();
}

bool isPlainFile(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
}

} // namespace

class TestFreshFileWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacesWhateverStands_data();
    void replacesWhateverStands();
    void refusals_data();
    void refusals();
    void othersMayOnlyReadWhileItIsOpen();
    void readsBackTheFileItWrote();
    void removeDeletesItAndFreesTheName();
    void takenNameFallsBackToTheLocalAppDataCache_data();
    void takenNameFallsBackToTheLocalAppDataCache();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("temp.png")); }
    static QString cacheFolder() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFreshFileWindows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFreshFileWindows::cleanup()
{
    SetFileAttributesW(nativeName(path()).c_str(), FILE_ATTRIBUTE_NORMAL);
    m_dir.reset();
    // The cache folder is the user's own: leave nothing of the tests there.
    QFile::remove(QDir(cacheFolder()).filePath(QLatin1String(kTemporaryGraphFileName)));
}

void TestFreshFileWindows::replacesWhateverStands_data()
{
    QTest::addColumn<QString>("standing"); // what stands at the path beforehand

    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("an earlier file, longer than the new one") << QStringLiteral("file");
    QTest::newRow("a read-only file") << QStringLiteral("read-only file");
    QTest::newRow("a hard link to another file") << QStringLiteral("hard link");
    QTest::newRow("a symbolic link to another file") << QStringLiteral("link");
}

void TestFreshFileWindows::replacesWhateverStands()
{
    QFETCH(QString, standing);

    const QString target = m_dir->filePath(QStringLiteral("precious"));
    const QByteArray precious("someone else's data, longer than the graph");
    QVERIFY(writeFile(target, precious));

    if (standing == QLatin1String("file")) {
        QVERIFY(writeFile(path(), precious));
    } else if (standing == QLatin1String("read-only file")) {
        QVERIFY(writeFile(path(), precious));
        QVERIFY(SetFileAttributesW(nativeName(path()).c_str(), FILE_ATTRIBUTE_READONLY));
    } else if (standing == QLatin1String("hard link")) {
        QVERIFY(CreateHardLinkW(nativeName(path()).c_str(), nativeName(target).c_str(), nullptr));
    } else if (standing == QLatin1String("link")) {
        // Needs the right to make links (an administrator or developer mode);
        // Wine 8 answers success without making one.
        CreateSymbolicLinkW(nativeName(path()).c_str(), nativeName(target).c_str(), 0);
        if (!QFileInfo(path()).isSymLink())
            QSKIP("cannot make a symbolic link here");
    }

    try {
        FreshFile file(path());
        QCOMPARE(file.path(), path());
        file.write("graph", 5);
        file.finishWriting();
    } catch (const InOutError &error) {
        QFAIL(error.what());
    }

    QVERIFY(isPlainFile(path()));
    QCOMPARE(readFile(path()), QByteArray("graph"));
    QCOMPARE(readFile(target), precious);
}

void TestFreshFileWindows::refusals_data()
{
    QTest::addColumn<QString>("name");     // inside the test's folder
    QTest::addColumn<QString>("standing"); // what stands there and must stay
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder stands there")
        << QStringLiteral("temp.png") << QStringLiteral("folder") << QStringLiteral("Is a directory");
    QTest::newRow("another program holds the file open")
        << QStringLiteral("temp.png") << QStringLiteral("held") << windowsErrorMessage(ERROR_SHARING_VIOLATION);
    QTest::newRow("the folder is missing")
        << QStringLiteral("gone/temp.png") << QString() << windowsErrorMessage(ERROR_PATH_NOT_FOUND);
}

void TestFreshFileWindows::refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, standing);
    QFETCH(QString, reason);

    std::unique_ptr<HeldFile> held;
    if (standing == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("temp.png")));
    } else if (standing == QLatin1String("held")) {
        QVERIFY(writeFile(path(), "kept"));
        // Held as an editor or a virus scanner may: shared for reading only.
        held = std::make_unique<HeldFile>(path(), GENERIC_READ, FILE_SHARE_READ);
        QVERIFY(held->isHeld());
    }
    const QString target = m_dir->filePath(name);
    try {
        FreshFile file(target);
        QFAIL("no error was raised");
    } catch (const InOutError &failure) {
        QCOMPARE(failure.path(), target);
        QCOMPARE(failure.reason(), reason);
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("Cannot create file \"%1\": %2").arg(target, failure.reason()));
    }
    held.reset();
    // Nothing standing there was removed.
    if (standing == QLatin1String("folder"))
        QVERIFY(QFileInfo(path()).isDir());
    if (standing == QLatin1String("held"))
        QCOMPARE(readFile(path()), QByteArray("kept"));
}

void TestFreshFileWindows::othersMayOnlyReadWhileItIsOpen()
{
    const QString moved = m_dir->filePath(QStringLiteral("moved.png"));
    {
        FreshFile file(path());
        file.write("graph", 5);
        QVERIFY(othersCanOpen(path(), GENERIC_READ));
        QVERIFY(!othersCanOpen(path(), GENERIC_WRITE));
        QVERIFY(!othersCanOpen(path(), DELETE));
        QVERIFY(!DeleteFileW(nativeName(path()).c_str()));
        QVERIFY(!MoveFileW(nativeName(path()).c_str(), nativeName(moved).c_str()));
        const std::unique_ptr<QIODevice> reading = file.openForReading();
        QCOMPARE(reading->readAll(), QByteArray("graph"));
    }
    // Closed, the file is anybody's again.
    QVERIFY(othersCanOpen(path(), GENERIC_WRITE));
    QVERIFY(!QFileInfo::exists(moved));
}

void TestFreshFileWindows::readsBackTheFileItWrote()
{
    const QByteArray graph = QByteArray("graph bytes ") + QByteArray(5000, 'g');
    FreshFile file(path());
    file.write(graph.constData(), 12);
    file.write(graph.constData() + 12, graph.size() - 12);
    file.finishWriting();
    // Twice: each reading starts at the beginning, and outlives nothing.
    for (int round = 0; round < 2; ++round) {
        try {
            const std::unique_ptr<QIODevice> reading = file.openForReading();
            QVERIFY(reading->isOpen());
            QCOMPARE(reading->readAll(), graph);
        } catch (const InOutError &error) {
            QFAIL(error.what());
        }
    }
}

void TestFreshFileWindows::removeDeletesItAndFreesTheName()
{
    const QString other = m_dir->filePath(QStringLiteral("other"));
    QVERIFY(writeFile(other, "someone else's"));
    {
        FreshFile file(path());
        file.write("graph", 5);
        // The decoder's reading, closed when it has read, as the fetch does.
        QCOMPARE(file.openForReading()->readAll(), QByteArray("graph"));
        file.remove();
        QVERIFY(!QFileInfo::exists(path()));
        // At once, with the first file's object still alive: the next
        // fetch makes the file beside the program again.
        FreshFile next(path());
        next.write("next", 4);
        file.remove(); // a second removal touches nothing
        QCOMPARE(next.openForReading()->readAll(), QByteArray("next"));
    }
    QCOMPARE(readFile(path()), QByteArray("next"));
    QCOMPARE(readFile(other), QByteArray("someone else's"));
}

void TestFreshFileWindows::takenNameFallsBackToTheLocalAppDataCache_data()
{
    QTest::addColumn<QString>("standing");
    QTest::newRow("a folder at the name") << QStringLiteral("folder");
    QTest::newRow("a file another program holds open") << QStringLiteral("held");
    QTest::newRow("the program's folder is not a folder") << QStringLiteral("not a folder");
}

void TestFreshFileWindows::takenNameFallsBackToTheLocalAppDataCache()
{
    QFETCH(QString, standing);

    QString program = m_dir->path();
    std::unique_ptr<HeldFile> held;
    if (standing == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path() + QStringLiteral("/inside")));
    } else if (standing == QLatin1String("held")) {
        QVERIFY(writeFile(path(), "kept"));
        held = std::make_unique<HeldFile>(path(), GENERIC_READ, 0);
        QVERIFY(held->isHeld());
    } else {
        program = m_dir->filePath(QStringLiteral("a file"));
        QVERIFY(writeFile(program, "not a folder"));
    }

    // The cache folder is the system's local application data folder.
    const QString localAppData = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    QVERIFY(!localAppData.isEmpty());
    QVERIFY2(cacheFolder().startsWith(localAppData, Qt::CaseInsensitive), qPrintable(cacheFolder()));

    const QString cached = QDir(cacheFolder()).filePath(QLatin1String(kTemporaryGraphFileName));
    {
        const std::unique_ptr<FreshFile> file = createTemporaryGraphFile(program);
        QCOMPARE(file->path(), cached);
        file->write("graph", 5);
        QCOMPARE(file->openForReading()->readAll(), QByteArray("graph"));
        file->remove();
    }
    QVERIFY(!QFileInfo::exists(cached));
    held.reset();
    // What stands beside the program stays as it was.
    if (standing == QLatin1String("folder"))
        QVERIFY(QFileInfo(path() + QStringLiteral("/inside")).isDir());
    else if (standing == QLatin1String("held"))
        QCOMPARE(readFile(path()), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(TestFreshFileWindows)
#include "tst_freshfile_windows.moc"
