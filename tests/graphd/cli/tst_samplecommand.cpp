// The sample command on real files: filling, replacing and refusing stores,
// and its command line.

#include "day.h"
#include "samplecommand.h"
#include "samplehistories.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace graphd;

namespace {

// Runs the sample command in process and returns its status together with what it wrote to stdout
// and stderr.
storetest::CommandRun runSample(const std::vector<std::string> &args)
{
    return storetest::run([](const auto &a, auto &out, auto &err) { return runSampleCommand(a, out, err); }, args);
}

// The --end of the first run, as a day, to compare with the newest day the reader finds.
const int endDay = *parseIsoDay("2024-06-30");

} // namespace

class TestSampleCommand : public QObject
{
    Q_OBJECT

private slots:
    void sampleCommandFillsAndReplaces();
    void sampleCommandRefusesImportedStore();
    void sampleCommandUsage_data();
    void sampleCommandUsage();
};

void TestSampleCommand::sampleCommandFillsAndReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sample.db");
    const auto first = runSample({"--db", path.toStdString(), "--end", "2024-06-30"});
    QCOMPARE(first.status, 0);
    // The span named ends on --end and starts five years before it, one day later.
    QVERIFY2(QString::fromStdString(first.out).contains("2019-07-01 to 2024-06-30"), first.out.c_str());
    {
        StoreReader reader = StoreReader::open(path.toStdString());
        QVERIFY(reader.isSample());
        QCOMPARE(reader.newestDay(), std::optional<int>(endDay));
    }
    // A second run replaces the first: nothing of the old span is left.
    QCOMPARE(runSample({"--db", path.toStdString(), "--end", "2020-01-31"}).status, 0);
    StoreReader reader = StoreReader::open(path.toStdString());
    // The newest day follows the second --end, so the days up to 2024-06-30 are gone.
    QCOMPARE(reader.newestDay(), parseIsoDay("2020-01-31"));
    // Five years back from 2020-01-31, one day later, just as 2019-07-01 is from 2024-06-30.
    QCOMPARE(reader.oldestDay(), parseIsoDay("2015-02-01"));
    QVERIFY(reader.isSample());
    // The expected ranks are all those that sampleHistories makes for the second end day; any rank
    // left from the first run would push the count above it.
    std::int64_t expectedRanks = 0;
    for (const SampleDomain &domain : sampleHistories(*parseIsoDay("2020-01-31")))
        expectedRanks += std::int64_t(domain.ranks.size());
    QCOMPARE(reader.rankCount(), expectedRanks);
}

void TestSampleCommand::sampleCommandRefusesImportedStore()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("real.db");
    {
        // A store with one real rank; the writer closes at the end of the block, before the sample
        // command opens the file.
        StoreWriter writer = StoreWriter::open(path.toStdString());
        storetest::putRank(writer, storetest::findOrAddDomain(writer, "real.example"), 19000, 5);
    }
    const auto run = runSample({"--db", path.toStdString()});
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromStdString(run.err).contains(path + ": holds imported lists"), run.err.c_str());
    StoreReader reader = StoreReader::open(path.toStdString());
    // The refused store keeps its single rank and is still not a sample.
    QCOMPARE(reader.rankCount(), 1);
    QVERIFY(!reader.isSample());
}

void TestSampleCommand::sampleCommandUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // in stdout for status 0, else stderr

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: sitegauge-graphd sample --db PATH";
    // -h placed after other options still prints the help and ends with status 0.
    QTest::newRow("help after options") << QStringList{"--db", "x.db", "-h"} << 0 << "Usage:";
    // @DIR@ stands for the test's temporary directory; its missing subfolders make the store
    // impossible to create.
    QTest::newRow("unwritable place") << QStringList{"--db", "@DIR@/no/such/folder/x.db"} << 1
                                      << "@DIR@/no/such/folder/x.db: cannot open the store";
}

void TestSampleCommand::sampleCommandUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(QString(arg).replace("@DIR@", dir.path()).toStdString());
    message.replace("@DIR@", dir.path());

    const auto run = runSample(words);
    QCOMPARE(run.status, status);
    const QString shown = QString::fromStdString(status == 0 ? run.out : run.err);
    QVERIFY2(shown.contains(message), qPrintable(shown));
    // A failing run writes nothing to stdout.
    if (status != 0)
        QVERIFY(run.out.empty());
}

QTEST_GUILESS_MAIN(TestSampleCommand)
#include "tst_samplecommand.moc"
