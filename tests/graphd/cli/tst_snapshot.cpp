// Snapshots of real stores: taken while the program imports in another
// process, on folders that cannot be written or fill up, and through the
// snapshot command. Every copy is opened the way a replica opens it.

#include "day.h"
#include "importcommand.h"
#include "readonlymount.h"
#include "samplecommand.h"
#include "snapshotcommand.h"
#include "storereader.h"
#include "storesnapshot.h"
#include "storetestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <memory>

using namespace graphd;
using storetest::str;

namespace {

constexpr int kImportDays = 40;
constexpr int kLinesPerDay = 20000;

// Day k's list: kLinesPerDay distinct names out of a slightly larger universe,
// a different order every day.
QByteArray dayList(int k)
{
    QByteArray content;
    content.reserve(kLinesPerDay * 16);
    for (int rank = 1; rank <= kLinesPerDay; ++rank) {
        const long long name = (rank * 7919LL + k * 104729LL) % 26000;
        content += QByteArray::number(rank) + ",s" + QByteArray::number(name) + ".com\n";
    }
    return content;
}

// The files of a folder, hidden ones included.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

std::string journalModeOf(const QString &path)
{
    sqlite3 *db = nullptr;
    std::string mode;
    if (sqlite3_open_v2(str(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            mode = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return mode;
}

storetest::CommandRun runImport(const std::vector<std::string> &args)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, false); },
                          args);
}

void makeSample(const QString &path)
{
    const auto made = storetest::run([](const auto &a, auto &out, auto &err) { return runSampleCommand(a, out, err); },
                                     {"--db", str(path), "--end", "2024-06-30"});
    QVERIFY2(made.status == 0, made.err.c_str());
}

// A small tmpfs mounted over a folder for as long as this lives: a disk that
// fills up. Needs root and mount(8).
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const QString &size) : m_folder(folder)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder});
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

class TestSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void copiesTakenDuringAnImportHoldWholeCommits();
    void copyIsOneFileAReadOnlyReplicaOpens();
    void copyReplacesTheTargetByRename();
    void failureLeavesNothingBehind_data();
    void failureLeavesNothingBehind();
    void commandLine_data();
    void commandLine();
};

void TestSnapshot::copiesTakenDuringAnImportHoldWholeCommits()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const int firstDay = *parseIsoDay("2024-01-12"); // the import crosses into February: January folds
    QStringList lists;
    for (int k = 0; k < kImportDays; ++k) {
        lists << folder.filePath(QString::fromStdString(isoDay(firstDay + k)) + ".csv");
        storetest::writePlain(lists.back(), dayList(k));
    }

    // The content version after each commit the import makes: after k days, versions[k].
    const QString reference = folder.filePath("reference.sqlite");
    std::vector<std::uint64_t> versions;
    for (int k = 0; k < kImportDays; ++k) {
        const auto imported = runImport({"--db", str(reference), str(lists[k])});
        QVERIFY2(imported.status == 0, imported.err.c_str());
        versions.push_back(StoreReader::open(str(reference)).contentVersion());
    }

    // The live store starts with the first day; another process imports the rest.
    const QString live = folder.filePath("live.sqlite");
    QCOMPARE(runImport({"--db", str(live), str(lists[0])}).status, 0);
    // As while serving, a reader stays: the importer's last commits then stay
    // in the WAL rather than being copied back into the file when it ends.
    const StoreReader reader = StoreReader::open(str(live));
    QCOMPARE(reader.days().size(), std::size_t(1));
    QProcess importer;
    importer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    importer.setStandardOutputFile(QProcess::nullDevice());
    importer.start(QStringLiteral(SITEGAUGE_GRAPHD), QStringList{"import", "--db", live} + lists.mid(1));
    QVERIFY(importer.waitForStarted());

    const QString copyPath = folder.filePath("copy.sqlite");
    int copies = 0, copiesMidImport = 0;
    bool importDone = false;
    while (!importDone) {
        // One more copy after the import ended: it must hold every day.
        importDone = importer.state() == QProcess::NotRunning;
        const SnapshotSummary summary = StoreSnapshot(str(live), str(copyPath)).write();
        ++copies;
        const StoreReader copy = StoreReader::open(str(copyPath));
        const std::vector<int> days = copy.days();
        QVERIFY(!days.empty());
        // Whole days, in the order they were imported, and nothing else.
        for (std::size_t i = 0; i < days.size(); ++i) {
            QCOMPARE(days[i], firstDay + int(i));
            QCOMPARE(storetest::rankCountOnDay(copy, days[i]), std::int64_t{kLinesPerDay});
        }
        QCOMPARE(copy.contentVersion(), versions[days.size() - 1]);
        QCOMPARE(summary.days, days.size());
        QCOMPARE(summary.contentVersion, versions[days.size() - 1]);
        if (days.size() > 1 && days.size() < std::size_t(kImportDays))
            ++copiesMidImport;
        if (importDone)
            QCOMPARE(days.size(), std::size_t(kImportDays));
        importer.waitForFinished(0);
    }
    QCOMPARE(importer.exitCode(), 0);
    QVERIFY2(copiesMidImport > 0, qPrintable(QString("%1 copies, none while the import ran").arg(copies)));
    qInfo("%d copies, %d of them while days were being imported", copies, copiesMidImport);
}

void TestSnapshot::copyIsOneFileAReadOnlyReplicaOpens()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString source = folder.filePath("source.sqlite");
    makeSample(source);
    QDir().mkpath(folder.filePath("replica"));
    const QString copyPath = folder.filePath("replica/store.sqlite");
    StoreSnapshot(str(source), str(copyPath)).write();

    QCOMPARE(filesIn(folder.filePath("replica")), QStringList{"store.sqlite"});
    QCOMPARE(journalModeOf(copyPath), std::string("delete"));

    if (::geteuid() != 0)
        QSKIP("a folder even root cannot write needs root (a read-only mount)");
    const ReadOnlyMount readOnly(folder.filePath("replica"));
    QVERIFY(readOnly.isReadOnly());
    // A WAL file could not open here but immutable; this one opens as it is,
    // so a copy renamed over it later is seen.
    const StoreReader copy = StoreReader::open(str(copyPath));
    QVERIFY(!copy.isImmutable());
    const StoreReader original = StoreReader::open(str(source));
    QCOMPARE(copy.contentVersion(), original.contentVersion());
    QCOMPARE(copy.days(), original.days());
    QVERIFY(copy.history("google.com", *original.oldestDay(), *original.newestDay()).has_value());
    QCOMPARE(filesIn(folder.filePath("replica")), QStringList{"store.sqlite"});
}

void TestSnapshot::copyReplacesTheTargetByRename()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString source = folder.filePath("source.sqlite");
    makeSample(source);
    const QString target = folder.filePath("served.sqlite");
    storetest::writePlain(target, "the old file");
    // A reader holding the old file keeps reading the old file.
    QFile held(target);
    QVERIFY(held.open(QIODevice::ReadOnly));

    StoreSnapshot(str(source), str(target)).write();
    QCOMPARE(held.readAll(), QByteArray("the old file"));
    QCOMPARE(StoreReader::open(str(target)).contentVersion(), StoreReader::open(str(source)).contentVersion());
    QVERIFY(QFile::permissions(target) & QFileDevice::ReadOther);
    for (const QString &name : filesIn(folder.path()))
        QVERIFY2(!name.contains(".new-"), qPrintable(name));
}

void TestSnapshot::failureLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("source"); // under the test's folder; "sample" is a sample store, "damaged" one spoilt
    QTest::addColumn<QString>("target"); // under the test's folder
    QTest::addColumn<QString>("setup");  // "", "readonly" or "full": what the target's folder is
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no store") << "missing.sqlite"
                              << "out/store.sqlite"
                              << "" << false << "missing.sqlite: cannot open the store: no such file";
    QTest::newRow("not a store") << "text.sqlite"
                                 << "out/store.sqlite"
                                 << "" << false << "text.sqlite: not a Sitegauge store";
    // A page of ranks overwritten: the copy walks every table, so the damage
    // stops it instead of going on to the replicas.
    QTest::newRow("damaged store") << "damaged"
                                   << "out/store.sqlite"
                                   << "" << false << "database disk image is malformed";
    QTest::newRow("no such folder") << "sample"
                                    << "absent/store.sqlite"
                                    << "" << false << "absent/store.sqlite: cannot create ";
    QTest::newRow("target is a folder") << "sample"
                                        << "out/store.sqlite"
                                        << "folder" << false << "out/store.sqlite: is a folder";
    QTest::newRow("read-only folder") << "sample"
                                      << "out/store.sqlite"
                                      << "readonly" << false << "Read-only file system";
    QTest::newRow("disk full") << "sample"
                               << "out/store.sqlite"
                               << "full" << false << "out/store.sqlite: cannot copy ";
    QTest::newRow("cancelled") << "sample"
                               << "out/store.sqlite"
                               << "" << true << "out/store.sqlite: the copy of ";
}

void TestSnapshot::failureLeavesNothingBehind()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, setup);
    QFETCH(bool, cancelled);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString sourcePath = folder.filePath(source);
    if (source == "sample" || source == "damaged") {
        sourcePath = folder.filePath("sample.sqlite");
        makeSample(sourcePath);
    }
    if (source == "damaged") {
        QFile file(sourcePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // A page of rank chunks near the end, which listing the days never reads.
        QVERIFY(file.size() >= 336 * 1024);
        QVERIFY(file.seek(320 * 1024));
        QCOMPARE(file.write(QByteArray(16 * 1024, '\xa5')), qint64(16 * 1024));
    } else if (source == "text.sqlite")
        storetest::writePlain(sourcePath, "1,example.com\n");
    const QString out = folder.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QString targetPath = folder.filePath(target);

    std::unique_ptr<ReadOnlyMount> readOnly;
    std::unique_ptr<SmallDisk> smallDisk;
    if ((setup == "readonly" || setup == "full") && ::geteuid() != 0)
        QSKIP("a folder root cannot write, or a full disk, needs root (mount)");
    if (setup == "full") {
        // Room for the old file, not for the new one.
        smallDisk = std::make_unique<SmallDisk>(out, "128k");
        QVERIFY(smallDisk->isMounted());
    }
    if (setup == "folder")
        QVERIFY(QDir().mkpath(targetPath));
    else if (QFileInfo(targetPath).dir().exists())
        storetest::writePlain(targetPath, "the old file");
    if (setup == "readonly") {
        readOnly = std::make_unique<ReadOnlyMount>(out);
        QVERIFY(readOnly->isReadOnly());
    }
    const QStringList before = filesIn(out);
    const QStringList dirsBefore = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    StoreSnapshot snapshot(str(sourcePath), str(targetPath));
    if (cancelled)
        snapshot.cancel();
    try {
        snapshot.write();
        QFAIL("the snapshot was written");
    } catch (const StoreError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(reason), qPrintable(message));
        // The message names the file it is about.
        QVERIFY2(message.startsWith(folder.path()), qPrintable(message));
    }
    QCOMPARE(filesIn(out), before);
    QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot), dirsBefore);
    if (QFileInfo(targetPath).isFile()) {
        QFile old(targetPath);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the old file"));
    }
    QCOMPARE(filesIn(folder.path()).filter(".new-"), QStringList());
}

void TestSnapshot::commandLine_data()
{
    QTest::addColumn<QStringList>("args"); // {store} and {file}: a sample store and a target beside it
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("written") << QStringList{"--db", "{store}", "--to", "{file}"} << 0
                             << "{file}: snapshot of {store}, 1824 days up to 2024-06-30, "
                             << "";
    QTest::newRow("= form") << QStringList{"--db={store}", "--to={file}"} << 0 << "{file}: snapshot of {store}"
                            << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--to FILE"
                          << "";
    QTest::newRow("missing store")
        << QStringList{"--db", "{store}.absent", "--to", "{file}"} << 1 << ""
        << "sitegauge-graphd snapshot: {store}.absent: cannot open the store: no such file\n";
}

void TestSnapshot::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString store = folder.filePath("store.sqlite");
    const QString file = folder.filePath("copy.sqlite");
    makeSample(store);
    const auto expand = [&](QString text) { return text.replace("{store}", store).replace("{file}", file); };
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(str(expand(arg)));

    const auto run = storetest::run([](const auto &a, auto &o, auto &e) { return runSnapshotCommand(a, o, e); }, words);
    QCOMPARE(run.status, status);
    QVERIFY2(QString::fromStdString(run.out).contains(expand(out)), run.out.c_str());
    if (err.isEmpty())
        QCOMPARE(run.err, std::string());
    else
        QVERIFY2(QString::fromStdString(run.err).contains(expand(err)), run.err.c_str());
    QCOMPARE(QFile::exists(file), status == 0 && !args.contains("--help"));
}

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
