// The import command on real list files the tests write, plain and gzip,
// into real SQLite stores, with a second connection reading alongside.

#include "day.h"
#include "importcommand.h"
#include "samplehistories.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace graphd;
using storetest::str;

namespace {

// Runs the import command in the test's own process through storetest::run, which returns a
// CommandRun with the exit status and the text written to out and err. `progress` is passed
// through as the command's last argument, so every test that leaves it out runs without a progress
// bar.
storetest::CommandRun runImport(const std::vector<std::string> &args, bool progress = false)
{
    return storetest::run(
        [progress](const auto &a, auto &out, auto &err) { return runImportCommand(a, out, err, progress); }, args);
}

using History = std::optional<std::vector<RankPoint>>;

// Turns an ISO day into the integer day the store keys on; by the trigger comment further down,
// day("2024-05-02") is 19845. The optional from parseIsoDay is dereferenced unchecked, so only
// well-formed day literals may be passed here.
int day(const char *iso)
{
    return *parseIsoDay(iso);
}

// A real zip written with libarchive, one entry per (name, content); a name
// ending in '/' is a folder. `compression` is libarchive's zip option.
void writeZip(const QString &path, const std::vector<std::pair<std::string, QByteArray>> &entries,
              const char *compression = "deflate")
{
    archive *zip = archive_write_new();
    QVERIFY(zip);
    QCOMPARE(archive_write_set_format_zip(zip), ARCHIVE_OK);
    QCOMPARE(archive_write_set_format_option(zip, "zip", "compression", compression), ARCHIVE_OK);
    QCOMPARE(archive_write_open_filename(zip, path.toLocal8Bit().constData()), ARCHIVE_OK);
    for (const auto &[name, content] : entries) {
        // back() needs a non-empty name; "lists/" becomes a directory entry with mode 0755 and no
        // data, while "lists/top-1m.csv" becomes a regular file with mode 0644.
        const bool folder = name.back() == '/';
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // Folder entries are given empty content by every caller, so their size is 0 and no data
        // is written for them.
        archive_entry_set_size(entry, content.size());
        QCOMPARE(archive_write_header(zip, entry), ARCHIVE_OK);
        if (!folder)
            QCOMPARE(archive_write_data(zip, content.constData(), size_t(content.size())), la_ssize_t(content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the zip's trailing directory; until then the file on disk is not a complete
    // archive.
    QCOMPARE(archive_write_close(zip), ARCHIVE_OK);
    archive_write_free(zip);
}

// numberedDomains("site", 3) gives site1.example, site2.example and site3.example; numbering
// starts at 1, and a count of 0 gives an empty list.
std::vector<std::string> numberedDomains(const char *stem, int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(stem + std::to_string(i) + ".example");
    return names;
}

} // namespace

// QTest calls init() before every test function and before each data row, so each test and each
// row gets its own empty temporary directory holding its list files and its store.
class TestImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusalOptionsReachTheImporter_data();
    void refusalOptionsReachTheImporter();

    void plainAndGzipImportAlike_data();
    void plainAndGzipImportAlike();
    void dateFromOptionWins();
    void missingDateIsAClearError();
    void reimportReplacesTheDay();
    void topKeepsTheFirstRanks();
    void malformedLinesAreReportedAndSkipped_data();
    void malformedLinesAreReportedAndSkipped();
    void manyMalformedLinesAreCounted();
    void duplicateDomainsKeepTheBestRank();
    void shortListsIntoABigStore();
    void namesAlikeInTheirFirstBytes_data();
    void namesAlikeInTheirFirstBytes();
    void failedFileLeavesItsDayAndOthersGoIn();
    void storeFailureForgetsTheFilesDomains();
    void failedFoldIsReportedAsAFold();
    void emptyFileChangesNothing();
    void importClearsSampleData();
    void zipHoldingOneListImports();
    void zipHoldingSeveralFilesIsRefused();
    void headerVariants_data();
    void headerVariants();
    void originsAndInternationalNames();
    void progressBarOnlyWhenAsked();

    void readerSeesNewDayAfterCommit();
    void readerDuringImportSeesWholeDays();
    void twoImportsAtOnceLeaveEveryDayWhole();

private:
    // Replacing this pointer destroys the previous QTemporaryDir, which removes the old directory
    // with everything the last test wrote into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString file(const QString &name) const { return m_dir->filePath(name); }
    // The store's path inside the temporary directory; the file need not exist yet, and
    // missingDateIsAClearError relies on the import not creating it.
    std::string db() const { return str(m_dir->filePath("ranks.db")); }
};

void TestImport::init()
{
    // Tests that loop over variants call init() themselves, so each pass also starts from a fresh
    // directory and a store that does not exist yet.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The options that refuse a list, from the command line to the importer: a
// day of 20 ranks, then a second list for it.
void TestImport::refusalOptionsReachTheImporter_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // in the refusal
    // Five ranks against a day of 20 keeps 5/20 = 25%: the default threshold refuses it, asking
    // for 25% lets it through (25 is not less than 25), and asking for 26% refuses it again.
    const QByteArray five = storetest::listOf({"a.example", "b.example", "c.example", "d.example", "e.example"});
    QTest::newRow("a quarter kept") << five << QStringList() << 1
                                    << "would keep 5 ranks of the 20 day 2024-05-01 holds";
    QTest::newRow("a quarter kept, --replace") << five << QStringList{"--replace"} << 0 << "";
    QTest::newRow("a quarter kept, 25% asked") << five << QStringList{"--min-kept-percent", "25"} << 0 << "";
    QTest::newRow("a quarter kept, 26% asked") << five << QStringList{"--min-kept-percent", "26"} << 1
                                               << "would keep 5 ranks of the 20 day 2024-05-01 holds, less than 26%";
    // a.example at rank 1, one line without a comma, then ten names at ranks 2 to 11 (listOf's
    // second argument is the first rank), which makes the 12 lines the refusal message counts.
    const QByteArray oneBad = storetest::listOf({"a.example"}) + "not a line\n" +
                              storetest::listOf({"b.example", "c.example", "d.example", "e.example", "f.example",
                                                 "g.example", "h.example", "i.example", "j.example", "k.example"},
                                                2);
    // With both limits at zero, the single bad line exceeds the count and the percentage, and the
    // message names both options.
    QTest::newRow("one bad line, none allowed")
        << oneBad << QStringList{"--max-malformed", "0", "--max-malformed-percent", "0"} << 1
        << "1 malformed line of 12, more than 0 (--max-malformed) and 0% (--max-malformed-percent)";
    // Raising only the count limit to 1 is enough to accept the list although the percentage limit
    // stays at 0, so a list is refused only when it exceeds both limits.
    QTest::newRow("one bad line, one allowed")
        << oneBad << QStringList{"--max-malformed", "1", "--max-malformed-percent", "0"} << 0 << "";
}

void TestImport::refusalOptionsReachTheImporter()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, said);
    std::vector<std::string> names;
    // The day being protected: site1 to site20 at ranks 1 to 20.
    for (int i = 1; i <= 20; ++i)
        names.push_back("site" + std::to_string(i) + ".example");
    const QString full = file("full-2024-05-01.csv");
    storetest::writePlain(full, storetest::listOf(names));
    // The first import has to succeed, or the day would not hold the 20 ranks that the refusal
    // messages count against.
    QCOMPARE(runImport({"--db", db(), str(full)}).status, 0);

    const QString next = file("next-2024-05-01.csv");
    storetest::writePlain(next, list);
    std::vector<std::string> args = {"--db", db()};
    for (const QString &option : options)
        args.push_back(str(option));
    args.push_back(str(next));
    const auto run = runImport(args);
    QCOMPARE(run.status, status);
    const StoreReader store = StoreReader::open(db());
    // On success the new list replaced the whole day; site1 is not in any of the new lists, so it
    // has no rank left on 2024-05-01.
    if (status == 0) {
        QVERIFY(store.history("site1.example", day("2024-05-01"), day("2024-05-01")) == std::nullopt);
        return;
    }
    // Each refusal is written after the refused file's path and ": ", followed by the note that
    // the day was left unchanged.
    QVERIFY2(QString::fromStdString(run.err).contains(next + ": " + said), run.err.c_str());
    QVERIFY2(QString::fromStdString(run.err).contains("; day 2024-05-01 left as it was"), run.err.c_str());
    // After a refusal the day still holds all 20 of its ranks.
    QCOMPARE(store.rankCountOfDay(day("2024-05-01")), std::int64_t{20});
}

void TestImport::plainAndGzipImportAlike_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("crlf");
    QTest::newRow("plain") << false << false;
    QTest::newRow("gzip") << true << false;
    QTest::newRow("plain, CRLF") << false << true;
    QTest::newRow("gzip, CRLF") << true << true;
}

void TestImport::plainAndGzipImportAlike()
{
    QFETCH(bool, gzip);
    QFETCH(bool, crlf);
    // Four names at ranks 1 to 4, then 3000 numbered names at ranks 5 to 3004. That is why the
    // summary counts 3004 lines, ranks and new domains, and why site3000 ends at rank 3004.
    QByteArray content = storetest::listOf({"google.com", "www.yahoo.com", "MSN.com", "baidu.com"});
    content += storetest::listOf(numberedDomains("site", 3000), 5);
    // Turns every "\n" into "\r\n", so each line ends in CRLF and must parse exactly like the LF
    // version.
    if (crlf)
        content.replace("\n", "\r\n");
    // The name does not say whether the file is compressed: the bytes do.
    const QString path = file("top-2024-05-01.csv");
    gzip ? storetest::writeGzip(path, content) : storetest::writePlain(path, content);

    const auto run = runImport({"--db", db(), str(path)});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.empty(), run.err.c_str());
    QVERIFY2(QString::fromStdString(run.out).contains("Imported 1 day, 3004 lines, 3004 ranks, 3004 new domains"),
             run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    QCOMPARE(reader.newestDay(), std::optional<int>(day("2024-05-01")));
    QCOMPARE(reader.history("yahoo.com", 0, 30000), (History({{day("2024-05-01"), 2}})));
    QCOMPARE(reader.history("msn.com", 0, 30000), (History({{day("2024-05-01"), 3}})));
    QCOMPARE(reader.history("site3000.example", 0, 30000), (History({{day("2024-05-01"), 3004}})));
    QCOMPARE(reader.rankCount(), 3004);
    // A store filled by the import command is not marked as sample data.
    QVERIFY(!reader.isSample());
}

void TestImport::dateFromOptionWins()
{
    const QString path = file("list-2024-05-01.csv");
    storetest::writePlain(path, storetest::listOf({"a.example", "b.example"}));
    // The file name holds 2024-05-01, but --date puts the list on 2023-12-31.
    QCOMPARE(runImport({"--db", db(), "--date", "2023-12-31", str(path)}).status, 0);
    const QString undated = file("undated.csv.gz");
    storetest::writeGzip(undated, storetest::listOf({"c.example"}));
    // The "--date=" form is accepted as well, even when it comes after the file name.
    QCOMPARE(runImport({"--db", db(), str(undated), "--date=2024-01-02"}).status, 0);

    StoreReader reader = StoreReader::open(db());
    // Both days are present in ascending order, and neither is the day named in the first file's
    // name.
    QCOMPARE(reader.days(), (std::vector<int>{day("2023-12-31"), day("2024-01-02")}));
    QCOMPARE(reader.history("c.example", 0, 30000), (History({{day("2024-01-02"), 1}})));
}

void TestImport::missingDateIsAClearError()
{
    const QString dated = file("list-2024-05-01.csv");
    const QString undated = file("top-1m.csv");
    storetest::writePlain(dated, storetest::listOf({"a.example"}));
    storetest::writePlain(undated, storetest::listOf({"b.example"}));

    // A dated file followed by an undated one: the undated file makes the whole command fail.
    const auto run = runImport({"--db", db(), str(dated), str(undated)});
    // Exit status 2, unlike the status 1 used for files that fail during the import.
    QCOMPARE(run.status, 2);
    QVERIFY2(QString::fromStdString(run.err).contains(
                 undated + ": no YYYY-MM-DD date in the file name; give the day with --date"),
             run.err.c_str());
    // Settled before anything is written: not even the dated file went in.
    QVERIFY(!QFile::exists(QString::fromStdString(db())));
}

void TestImport::reimportReplacesTheDay()
{
    const QString first = file("2024-05-01.csv");
    storetest::writePlain(first, storetest::listOf({"a.example", "b.example", "c.example"}));
    const QString other = file("2024-05-02.csv");
    storetest::writePlain(other, storetest::listOf({"a.example", "c.example"}));
    // Day one holds a, b and c at 1 to 3; day two holds a at 1 and c at 2.
    QCOMPARE(runImport({"--db", db(), str(first), str(other)}).status, 0);

    // The corrected list of the first day, imported again.
    const QString corrected = file("fixed-2024-05-01.csv.gz");
    // Only d.example is new to the store, which gives the "1 new domain" in the summary.
    storetest::writeGzip(corrected, storetest::listOf({"c.example", "d.example"}));
    const auto run = runImport({"--db", db(), str(corrected)});
    QCOMPARE(run.status, 0);
    QVERIFY2(QString::fromStdString(run.out).contains("1 new domain, "), run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    // The count stays at 4 because b.example keeps its domain row even though no day ranks it any
    // more.
    QCOMPARE(reader.domainCount(), 4);
    const int d1 = day("2024-05-01"), d2 = day("2024-05-02");
    // The corrected list replaced day one entirely: 2 ranks instead of 3.
    QCOMPARE(storetest::rankCountOnDay(reader, d1), 2);
    // a.example lost its day-one rank and only day two remains.
    QCOMPARE(reader.history("a.example", 0, 30000), (History({{d2, 1}})));
    QCOMPARE(reader.history("b.example", 0, 30000), std::nullopt);
    QCOMPARE(reader.history("c.example", 0, 30000), (History({{d1, 1}, {d2, 2}})));
    QCOMPARE(reader.history("d.example", 0, 30000), (History({{d1, 2}})));
}

void TestImport::topKeepsTheFirstRanks()
{
    const QString path = file("2024-05-01.csv");
    // Not in rank order: --top goes by the rank, not by the position.
    storetest::writePlain(path, "5,e.example\n1,a.example\n3,c.example\n2,b.example\n4,d.example\n");
    // With --top 3 only ranks 1 to 3 are stored; d and e are counted as beyond --top, not as
    // skipped lines.
    const auto run = runImport({"--db", db(), "--top", "3", str(path)});
    QCOMPARE(run.status, 0);
    QVERIFY2(QString::fromStdString(run.out).contains("3 ranks stored, 0 lines skipped, 2 beyond --top"),
             run.out.c_str());
    StoreReader reader = StoreReader::open(db());
    QCOMPARE(reader.rankCount(), 3);
    QCOMPARE(reader.history("c.example", 0, 30000), (History({{day("2024-05-01"), 3}})));
    QCOMPARE(reader.history("d.example", 0, 30000), std::nullopt);
}

void TestImport::malformedLinesAreReportedAndSkipped_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing comma") << QByteArray("7 bad.example") << "no comma between rank and domain";
    // The row named for the largest rank and one past holds only the rank one past the limit
    // stated in the message.
    QTest::newRow("rank 0") << QByteArray("0,bad.example")
                            << "rank '0' is out of range: ranks run from 1 to 2147483647";
    QTest::newRow("largest rank and one past")
        << QByteArray("2147483648,bad.example") << "rank '2147483648' is out of range: ranks run from 1 to 2147483647";
    QTest::newRow("rank abc") << QByteArray("abc,bad.example") << "rank 'abc' is not a positive whole number";
    QTest::newRow("negative rank") << QByteArray("-7,bad.example") << "rank '-7' is not a positive whole number";
    QTest::newRow("empty domain") << QByteArray("7,") << "domain is empty";
    QTest::newRow("very long line") << (QByteArray("7,") + QByteArray(5000, 'b') + ".example")
                                    << "line longer than 1024 bytes";
    // The literal is split because a \x escape takes every hex digit that follows it, and 'd' is
    // one; joined, it would not be the single byte 0xE9.
    QTest::newRow("invalid UTF-8") << QByteArray("7,b\xe9"
                                                 "d.example")
                                   << "domain 'b\\xe9d.example' is not valid UTF-8";
    QTest::newRow("wildcard") << QByteArray("7,*.wild.example")
                              << "domain '*.wild.example' is not valid: a character other than letters, digits, "
                                 "'-', '_' and '.'";
    // "rank,domain" placed in the middle of a list is not read as a header; it is rejected like
    // any other line whose rank is not a number.
    QTest::newRow("header") << QByteArray("rank,domain") << "rank 'rank' is not a positive whole number";
    // An empty line between the good lines counts as a skipped line of its own kind.
    QTest::newRow("blank line") << QByteArray("") << "blank line";
}

void TestImport::malformedLinesAreReportedAndSkipped()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, reason);
    // Each bad line is tried in a plain file and in a gzip file. init() empties the directory
    // between passes, so the second pass imports into a new store.
    for (bool gzip : {false, true}) {
        init();
        const QString path = file(gzip ? "2024-05-01.csv.gz" : "2024-05-01.csv");
        // The bad line is the file's third line, which gives the ":3:" in the message; c.example
        // keeps rank 3 from its own line although it is the fourth line.
        const QByteArray content = "1,a.example\n2,b.example\n" + badLine + "\n3,c.example\n";
        gzip ? storetest::writeGzip(path, content) : storetest::writePlain(path, content);

        const auto run = runImport({"--db", db(), str(path)});
        QCOMPARE(run.status, 0); // the good lines went in
        // stderr holds exactly that one message and nothing else.
        QCOMPARE(QString::fromStdString(run.err), path + ":3: " + reason + "\n");
        QVERIFY2(QString::fromStdString(run.out).contains("4 lines, 3 ranks stored, 1 line skipped"), run.out.c_str());
        StoreReader reader = StoreReader::open(db());
        QCOMPARE(reader.rankCount(), 3);
        QCOMPARE(reader.history("c.example", 0, 30000), (History({{day("2024-05-01"), 3}})));
        // Only a, b and c became domains; the skipped line added no name.
        QCOMPARE(reader.domainCount(), 3);
    }
}

// The first ten problems are shown one by one; every one is counted by kind
// in the closing line, in the order the kinds first came.
void TestImport::manyMalformedLinesAreCounted()
{
    const QString path = file("2024-05-01.csv");
    QByteArray content = "1,a.example\n";
    for (int i = 0; i < 25; ++i)
        content += "oops\n";
    for (int i = 0; i < 12; ++i)
        content += "3000000000,big" + QByteArray::number(i) + ".example\n";
    content += "\n3,-bad-.com\n4,x-.example\n \t\n5,-y.example\n";
    // b.example is the last line, so stored ranks are 1 and 2: the 2 ranks in the summary.
    content += "2,b.example\n";
    storetest::writePlain(path, content);

    const auto run = runImport({"--db", db(), str(path)});
    QCOMPARE(run.status, 0);
    const QStringList lines = QString::fromStdString(run.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.first(), path + ":2: no comma between rank and domain");
    QCOMPARE(lines.at(9), path + ":11: no comma between rank and domain");
    // 25 + 12 + 2 + 3 = 42 skipped, 10 shown and 32 not. The whitespace-only line counts as blank,
    // and a hyphen at a label's start is counted under the same kind as one at its end.
    QCOMPARE(lines.last(), path + ": 42 lines skipped: 25 lines without a comma, 12 ranks too large, 2 blank lines, "
                                  "3 names with a hyphen at a label's end; the first 10 named above, 32 not shown");
    QVERIFY2(QString::fromStdString(run.out).contains("2 ranks stored, 42 lines skipped"), run.out.c_str());
}

void TestImport::duplicateDomainsKeepTheBestRank()
{
    const QString path = file("2024-05-01.csv");
    storetest::writePlain(path, "1,a.example\n2,b.example\n3,www.A.example\n4,https://b.example/\n5,c.example\n");
    const auto run = runImport({"--db", db(), str(path)});
    QCOMPARE(run.status, 0);
    QVERIFY2(QString::fromStdString(run.out).contains("2 duplicates"), run.out.c_str());
    StoreReader reader = StoreReader::open(db());
    QCOMPARE(reader.domainCount(), 3);
    QCOMPARE(reader.history("a.example", 0, 30000), (History({{day("2024-05-01"), 1}})));
    QCOMPARE(reader.history("b.example", 0, 30000), (History({{day("2024-05-01"), 2}})));
}

// A list far shorter than the store is matched name by name instead of
// reading every known name first; the ids must come out the same.
void TestImport::shortListsIntoABigStore()
{
    const QString big = file("2024-05-01.csv");
    // known1 to known3000 at ranks 1 to 3000 on 2024-05-01, making the store far larger than the
    // lists that follow.
    storetest::writePlain(big, storetest::listOf(numberedDomains("known", 3000)));
    QCOMPARE(runImport({"--db", db(), str(big)}).status, 0);

    const QString first = file("a-2024-05-02.csv");
    storetest::writePlain(first, "1,known2999.example\n2,new.example\n3,www.known2999.example\n");
    const QString second = file("b-2024-05-03.csv");
    storetest::writePlain(second, "1,new.example\n2,known1.example\n");
    const auto run = runImport({"--db", db(), str(first), str(second)});
    QCOMPARE(run.status, 0);
    // new.example is counted once: the first file creates it, and the second finds it as a known
    // name.
    QVERIFY2(QString::fromStdString(run.out).contains("1 new domain, "), run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    // 3000 known names plus new.example.
    QCOMPARE(reader.domainCount(), 3001);
    QCOMPARE(reader.history("known2999.example", 0, 30000),
             (History({{day("2024-05-01"), 2999}, {day("2024-05-02"), 1}})));
    QCOMPARE(reader.history("new.example", 0, 30000), (History({{day("2024-05-02"), 2}, {day("2024-05-03"), 1}})));
    QCOMPARE(reader.history("known1.example", 0, 30000), (History({{day("2024-05-01"), 1}, {day("2024-05-03"), 2}})));
}

// The importer orders and matches names on their first 16 bytes and reads
// the rest only on a tie: names that share those bytes, known and new,
// listed twice, must each get their own best rank, both when the list is
// matched in one walk of the store and name by name.
void TestImport::namesAlikeInTheirFirstBytes_data()
{
    QTest::addColumn<int>("otherKnownNames");
    // No other names: the store holds only the two names alike in their first bytes.
    QTest::newRow("walk of the store") << 0;
    // 3000 extra known names make the 8-line list far shorter than the store.
    QTest::newRow("look-ups into a big store") << 3000;
}

void TestImport::namesAlikeInTheirFirstBytes()
{
    QFETCH(int, otherKnownNames);
    std::vector<std::string> known = {"abcdefghijkl.com.au", "abcdefghijklmnopqrstu.example"};
    for (const std::string &name : numberedDomains("other", otherKnownNames))
        known.push_back(name);
    const QString first = file("2024-05-01.csv");
    // Day one holds the two long names at ranks 1 and 2, then any numbered names from rank 3.
    storetest::writePlain(first, storetest::listOf(known));
    // 16 bytes, 15 and 19 sharing them, and two long ones apart only at byte 21.
    const QByteArray secondDay = "9,abcdefghijklmnopqrstv.example\n"
                                 "4,abcdefghijkl.com.au\n"
                                 "2,abcdefghijkl.com\n"
                                 "7,abcdefghijklmnopqrstu.example\n"
                                 "3,abcdefghijkl.co\n"
                                 "5,abcdefghijklmnopqrstu.example\n"
                                 "8,abcdefghijkl.com\n"
                                 "1,abcdefghijkl.com.br\n";
    const QString second = file("2024-05-02.csv");
    storetest::writePlain(second, secondDay);
    const auto run = runImport({"--db", db(), str(first), str(second)});
    QCOMPARE(run.status, 0);
    QVERIFY2(QString::fromStdString(run.out).contains("2 duplicates"), run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    // The four names new on day two: .com, .co, .com.br and the v name.
    QCOMPARE(reader.domainCount(), static_cast<std::int64_t>(known.size()) + 4);
    const int day2 = day("2024-05-02");
    const std::vector<std::pair<const char *, History>> expected = {
        {"abcdefghijkl.com", History({{day2, 2}})},
        {"abcdefghijkl.co", History({{day2, 3}})},
        {"abcdefghijkl.com.br", History({{day2, 1}})},
        {"abcdefghijkl.com.au", History({{day("2024-05-01"), 1}, {day2, 4}})},
        {"abcdefghijklmnopqrstu.example", History({{day("2024-05-01"), 2}, {day2, 5}})},
        {"abcdefghijklmnopqrstv.example", History({{day2, 9}})},
    };
    // Each name keeps the best of its ranks: 2 for .com and 5 for the u name.
    for (const auto &[name, history] : expected)
        QVERIFY2(reader.history(name, 0, 30000) == history, name);

    // The day's digest counts each name once, at its kept rank: the same
    // lines without the worse duplicates, in another order, give the same version.
    QTemporaryDir otherDir;
    // A second store in its own directory gets the same first day and a second day already
    // deduplicated and reordered; equal content versions show that the ordering and the worse
    // duplicates do not change the digest.
    const std::string otherDb = str(otherDir.filePath("ranks.db"));
    const QString otherSecond = otherDir.filePath("2024-05-02.csv");
    storetest::writePlain(otherSecond, "1,abcdefghijkl.com.br\n2,abcdefghijkl.com\n3,abcdefghijkl.co\n"
                                       "4,abcdefghijkl.com.au\n5,abcdefghijklmnopqrstu.example\n"
                                       "9,abcdefghijklmnopqrstv.example\n");
    QCOMPARE(runImport({"--db", otherDb, str(first), str(otherSecond)}).status, 0);
    QCOMPARE(StoreReader::open(otherDb).contentVersion(), reader.contentVersion());
}

// A file that breaks half-way is rolled back, domains and all; the files
// after it must not trip over ids of domains that no longer exist.
void TestImport::failedFileLeavesItsDayAndOthersGoIn()
{
    const QString good = file("2024-05-01.csv");
    storetest::writePlain(good, storetest::listOf({"a.example", "b.example"}));

    QByteArray big = storetest::listOf({"a.example"});
    // a.example at rank 1, then 60000 names at ranks 2 to 60001, so the compressed file is large
    // enough for a cut to fall inside the data.
    big += storetest::listOf(numberedDomains("broken", 60000), 2);
    const QString whole = file("whole.gz");
    storetest::writeGzip(whole, big);
    QFile wholeFile(whole);
    QVERIFY(wholeFile.open(QIODevice::ReadOnly));
    const QByteArray compressed = wholeFile.readAll();
    const QString cut = file("2024-05-02.csv.gz");
    // Keeps the first three quarters of the compressed bytes, e.g. 750 of 1000, and writes them as
    // they are, so the importer meets a gzip stream that ends early.
    storetest::writePlain(cut, compressed.left(compressed.size() * 3 / 4));

    // The third file names some of the broken file's domains and new ones, in another order.
    const QString after = file("2024-05-03.csv");
    storetest::writePlain(after, storetest::listOf({"fresh1.example", "broken7.example", "fresh2.example",
                                                    "broken3.example", "b.example"}));
    // Never written, so opening it fails with the system's message.
    const QString missing = file("2024-05-04.csv");

    const auto run = runImport({"--db", db(), str(good), str(cut), str(after), str(missing)});
    // Status 1 because two of the four files failed; the other two days went in.
    QCOMPARE(run.status, 1);
    const QString err = QString::fromStdString(run.err);
    QVERIFY2(err.contains(cut + ": cannot read: the compressed data ends early"), qPrintable(err));
    QVERIFY2(err.contains(missing + ": cannot open: No such file or directory"), qPrintable(err));
    QVERIFY2(QString::fromStdString(run.out).contains("Imported 2 days"), run.out.c_str());
    QVERIFY2(QString::fromStdString(run.out).contains("2 files failed"), run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    const int d3 = day("2024-05-03");
    QCOMPARE(reader.days(), (std::vector<int>{day("2024-05-01"), d3}));
    // a, b, fresh1, fresh2, broken7 and broken3. The broken names created while reading the cut
    // file were rolled back, and the third file creates broken7 and broken3 anew.
    QCOMPARE(reader.domainCount(), 6);
    QCOMPARE(reader.history("broken7.example", 0, 30000), (History({{d3, 2}})));
    QCOMPARE(reader.history("broken3.example", 0, 30000), (History({{d3, 4}})));
    QCOMPARE(reader.history("fresh2.example", 0, 30000), (History({{d3, 3}})));
    // broken8 appears only in the cut file, so it has no domain left.
    QCOMPARE(reader.history("broken8.example", 0, 30000), std::nullopt);
    QCOMPARE(reader.history("b.example", 0, 30000), (History({{day("2024-05-01"), 2}, {d3, 5}})));
}

// The same when the store refuses a write after the file's new domains went
// in (here a trigger stands in for a full disk).
void TestImport::storeFailureForgetsTheFilesDomains()
{
    const QString good = file("2024-05-01.csv");
    // Enough known names that the refused file's few new ones join the importer's cache.
    storetest::writePlain(good, storetest::listOf(numberedDomains("known", 20)));
    QCOMPARE(runImport({"--db", db(), str(good)}).status, 0);
    // 19845 is 2024-05-02: the refused file's day.
    storetest::runSql(db(), "CREATE TRIGGER refuse_day BEFORE INSERT ON days WHEN NEW.day = 19845 "
                            "BEGIN SELECT RAISE(ABORT, 'day refused'); END");

    const QString refused = file("2024-05-02.csv");
    // lost1 to lost10 are new names; they go in before the refused day row makes the file fail.
    storetest::writePlain(refused, storetest::listOf(numberedDomains("lost", 10)));
    const QString after = file("2024-05-03.csv");
    storetest::writePlain(after, storetest::listOf({"fresh1.example", "lost7.example", "known1.example"}));

    // The refused file fails on the store, and the next file uses lost7 again together with a
    // fresh name.
    const auto run = runImport({"--db", db(), str(refused), str(after)});
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromStdString(run.err).contains(QString::fromStdString(db()) + ": query failed: day refused"),
             run.err.c_str());

    StoreReader reader = StoreReader::open(db());
    const int d3 = day("2024-05-03");
    QCOMPARE(reader.days(), (std::vector<int>{day("2024-05-01"), d3}));
    // 20 known names plus fresh1 and lost7. The nine other lost names are gone with the
    // rolled-back file.
    QCOMPARE(reader.domainCount(), 22);
    QCOMPARE(reader.history("fresh1.example", 0, 30000), (History({{d3, 1}})));
    QCOMPARE(reader.history("lost7.example", 0, 30000), (History({{d3, 2}})));
    // lost1 was only in the refused file.
    QCOMPARE(reader.history("lost1.example", 0, 30000), std::nullopt);
    QCOMPARE(reader.history("known1.example", 0, 30000), (History({{day("2024-05-01"), 1}, {d3, 3}})));
}

// A month whose fold the store refuses (a trigger on the month chunks stands
// in for a full disk): every file went in, and the command says the fold
// failed, with its own exit status; the days stay readable, and the next
// import folds the month.
void TestImport::failedFoldIsReportedAsAFold()
{
    const QString april = file("2024-04-30.csv");
    storetest::writePlain(april, storetest::listOf({"a.example", "b.example"}));
    // April's day goes in before the trigger exists, so a month with days is waiting for a fold.
    QCOMPARE(runImport({"--db", db(), str(april)}).status, 0);
    // The trigger refuses every insert into month_chunks.
    storetest::runSql(db(), "CREATE TRIGGER refuse_fold BEFORE INSERT ON month_chunks "
                            "BEGIN SELECT RAISE(ABORT, 'month chunks refused'); END");

    const QString may = file("2024-05-01.csv");
    storetest::writePlain(may, storetest::listOf({"b.example", "c.example"}));
    // Importing a May day makes the command fold April, which the trigger refuses.
    const auto run = runImport({"--db", db(), str(may)});
    // Status 3 tells a failed fold apart from the status 1 of a failed file.
    QCOMPARE(run.status, 3);
    QCOMPARE(QString::fromStdString(run.err),
             "sitegauge-graphd import: " + QString::fromStdString(db()) +
                 ": folding 2024-04 failed: " + QString::fromStdString(db()) +
                 ": query failed: month chunks refused (the days stay readable; the next import folds them)\n");
    const QString out = QString::fromStdString(run.out);
    QVERIFY2(out.contains("Imported 1 day, 2 lines, 2 ranks, 1 new domain, 0 lines skipped; every file went in, "
                          "but folding 2024-04 failed in "),
             qPrintable(out));
    {
        // The reader is confined to this block, so it is closed before the trigger is dropped and
        // the store is imported into again.
        StoreReader reader = StoreReader::open(db());
        // April is still listed as a month to fold, by its first day.
        QCOMPARE(storetest::monthsToFold(reader), std::vector<int>{day("2024-04-01")});
        // Both days are read from the unfolded day rows.
        QCOMPARE(reader.history("b.example", 0, 30000), (History({{day("2024-04-30"), 2}, {day("2024-05-01"), 1}})));
    }

    storetest::runSql(db(), "DROP TRIGGER refuse_fold");
    // The same May file again: its day is replaced, and April is folded this time.
    const auto next = runImport({"--db", db(), str(may)});
    QCOMPARE(next.status, 0);
    QVERIFY2(QString::fromStdString(next.out).contains(QString::fromStdString(db()) + ": folded 2024-04\n"),
             next.out.c_str());
    StoreReader reader = StoreReader::open(db());
    // No month is left to fold after the second import.
    QCOMPARE(storetest::monthsToFold(reader), std::vector<int>{});
    QCOMPARE(reader.history("a.example", 0, 30000), (History({{day("2024-04-30"), 1}})));
}

void TestImport::emptyFileChangesNothing()
{
    const QString path = file("2024-05-01.csv");
    storetest::writePlain(path, storetest::listOf({"a.example"}));
    QCOMPARE(runImport({"--db", db(), str(path)}).status, 0);
    // An empty (or all-bad) list is more likely a failed download than a day without sites.
    storetest::writePlain(path, "rank,domain\n");
    const auto run = runImport({"--db", db(), str(path)});
    // Refused with status 1, and the day keeps its one rank.
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromStdString(run.err).contains(path +
                                                      ": no valid \"rank,domain\" line; day 2024-05-01 left as it was"),
             run.err.c_str());
    StoreReader reader = StoreReader::open(db());
    QCOMPARE(storetest::rankCountOnDay(reader, day("2024-05-01")), 1);
}

void TestImport::importClearsSampleData()
{
    {
        // The writer lives only in this block, so its connection is closed before the import opens
        // the store.
        StoreWriter writer = StoreWriter::open(db());
        fillSampleStore(writer, day("2024-04-30"));
    }
    const QString path = file("2024-05-01.csv");
    storetest::writePlain(path, storetest::listOf({"google.com", "real.example"}));
    const auto run = runImport({"--db", db(), str(path)});
    QCOMPARE(run.status, 0);
    // The summary says that the sample data was removed.
    QVERIFY2(QString::fromStdString(run.out).contains("the sample data was removed"), run.out.c_str());

    StoreReader reader = StoreReader::open(db());
    QVERIFY(!reader.isSample());
    // No made-up history left in front of the real day.
    QCOMPARE(reader.history("google.com", 0, 30000), (History({{day("2024-05-01"), 1}})));
    // yahoo.com was only in the sample data, so it is gone along with its history.
    QCOMPARE(reader.history("yahoo.com", 0, 30000), std::nullopt);
    // Only the two names of the real list remain.
    QCOMPARE(reader.domainCount(), 2);
}

void TestImport::zipHoldingOneListImports()
{
    const QByteArray content = "1,google.com\n2,example.org\n3,bad line\n";
    // Both zip compressions, stored and deflated, must give the same import; init() makes each
    // pass start from an empty directory and store.
    for (const char *compression : {"deflate", "store"}) {
        init();
        // The day comes from the zip's own name, not from the name of the entry inside it.
        const QString zip = file("top-1m-2024-05-01.csv.zip");
        // A folder entry is not a second file.
        writeZip(zip, {{"lists/", {}}, {"lists/top-1m.csv", content}}, compression);

        const auto run = runImport({"--db", db(), str(zip)});
        QCOMPARE(run.status, 0);
        // "3,bad line" is rejected because its domain holds a space, leaving 2 of the 3 lines
        // stored.
        QVERIFY2(run.out.find("3 lines, 2 ranks stored, 1 line skipped") != std::string::npos, run.out.c_str());
        QCOMPARE(QString::fromStdString(run.err), zip + ":3: domain holds a space\n");
        StoreReader reader = StoreReader::open(db());
        QCOMPARE(reader.history("example.org", 0, 30000), (History({{day("2024-05-01"), 2}})));
        // Nothing unpacked next to the zip.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(".csv").size(), 1);
    }
}

void TestImport::zipHoldingSeveralFilesIsRefused()
{
    const QString zip = file("2024-05-01.zip");
    // Three regular files, two of them lists, so the zip is refused as a whole.
    writeZip(zip, {{"top-1m.csv", "1,a.example\n"}, {"readme.txt", "about\n"}, {"old/top-1m.csv", "1,b.example\n"}});
    const auto run = runImport({"--db", db(), str(zip)});
    QCOMPARE(run.status, 1);
    QCOMPARE(QString::fromStdString(run.err),
             "sitegauge-graphd import: " + zip +
                 ": a zip holding 3 files (top-1m.csv, readme.txt, old/top-1m.csv); give one list per zip; day "
                 "2024-05-01 left as it was\n");
    // Nothing was stored: the store has no day.
    QCOMPARE(StoreReader::open(db()).days(), std::vector<int>{});

    const QString empty = file("2024-05-02.zip");
    // A zip with no entries at all is refused the same way, with a count of 0.
    writeZip(empty, {});
    const auto emptyRun = runImport({"--db", db(), str(empty)});
    QCOMPARE(emptyRun.status, 1);
    QCOMPARE(QString::fromStdString(emptyRun.err),
             "sitegauge-graphd import: " + empty +
                 ": a zip holding 0 files; give one list per zip; day 2024-05-02 left as it was\n");
}

void TestImport::headerVariants_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // empty: imports a.example at 1 and b.example at 2

    // Header names are matched without regard to case and position, and "site" and "origin" also
    // count as domain columns.
    QTest::newRow("rank,domain") << QByteArray("rank,domain\n1,a.example\n2,b.example\n") << "";
    QTest::newRow("many columns") << QByteArray("GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs\n"
                                                "1,1,a.example,example,100,120\n2,2,b.example,example,90,99\n")
                                  << "";
    // Domain column first, header in upper case and CRLF line ends.
    QTest::newRow("domain first, upper case") << QByteArray("DOMAIN,RANK\r\na.example,1\r\nb.example,2\r\n") << "";
    // The UTF-8 byte-order mark in front of the header is dropped before the header is read.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFRank,Site\n1,a.example\n2,b.example\n") << "";
    QTest::newRow("quoted origins") << QByteArray("\"origin\",\"rank\"\n\"https://www.a.example\",\"1\"\n"
                                                  "\"https://b.example\",\"2\"\n")
                                    << "";
    // Split because '1' is a hex digit and would otherwise join the \xBF escape; without a header,
    // the mark is dropped before the first data line.
    QTest::newRow("no header, byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                              "1,a.example\n2,b.example\n")
                                                << "";
    QTest::newRow("no rank or domain column") << QByteArray("Position,Host\n1,a.example\n")
                                              << ":1: the header names no rank column (rank or globalrank) and no "
                                                 "domain column (domain, site or origin); its columns: Position, Host";
    QTest::newRow("no domain column") << QByteArray("rank,url,visits\n1,a.example,5\n")
                                      << ":1: the header names no domain column (domain, site or origin); its "
                                         "columns: rank, url, visits";
}

void TestImport::headerVariants()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = file("2024-05-01.csv");
    storetest::writePlain(path, content);
    const auto run = runImport({"--db", db(), str(path)});
    // An error row must refuse the file with status 1, an exact stderr and a store holding no day.
    if (!error.isEmpty()) {
        QCOMPARE(run.status, 1);
        QCOMPARE(QString::fromStdString(run.err),
                 "sitegauge-graphd import: " + path + error + "; day 2024-05-01 left as it was\n");
        QCOMPARE(StoreReader::open(db()).days(), std::vector<int>{});
        return;
    }
    // Any other row must import exactly a.example at 1 and b.example at 2, with nothing on stderr.
    QVERIFY2(run.status == 0, run.err.c_str());
    QCOMPARE(QString::fromStdString(run.err), QString());
    StoreReader reader = StoreReader::open(db());
    QCOMPARE(reader.rankCount(), 2);
    QCOMPARE(reader.history("a.example", 0, 30000), (History({{day("2024-05-01"), 1}})));
    QCOMPARE(reader.history("b.example", 0, 30000), (History({{day("2024-05-01"), 2}})));
}

void TestImport::originsAndInternationalNames()
{
    const QString path = file("2024-05-01.csv");
    storetest::writePlain(path, QByteArray("1,https://www.Example.com/\n2,b\xc3\xbc"
                                           "cher.de\n3,xn--mnchen-3ya.de\n"
                                           "4,\"http://WWW.B\xc3\x9c"
                                           "CHER.de\"\n"));
    const auto run = runImport({"--db", db(), str(path)});
    QVERIFY2(run.status == 0, run.err.c_str());
    // The two spellings of bücher.de are one name, so the one at rank 4 is the duplicate.
    QVERIFY2(run.out.find("1 duplicate") != std::string::npos, run.out.c_str()); // the two spellings of one name
    StoreReader reader = StoreReader::open(db());
    const int d = day("2024-05-01");
    // example.com, bücher.de and münchen.de.
    QCOMPARE(reader.domainCount(), 3);
    QCOMPARE(reader.history("example.com", 0, 30000), (History({{d, 1}})));
    // "bücher.de" is stored in its ACE form.
    QCOMPARE(reader.history("xn--bcher-kva.de", 0, 30000), (History({{d, 2}})));
    QCOMPARE(reader.history("b\xc3\xbc"
                            "cher.de",
                            0, 30000),
             (History({{d, 2}}))); // looked up in ACE form
    // Looked up in Unicode, it finds the name that the list gave in ACE form.
    QCOMPARE(reader.history("m\xc3\xbc"
                            "nchen.de",
                            0, 30000),
             (History({{d, 3}})));
    QCOMPARE(reader.findDomainId("b\xc3\xbc"
                                 "cher.de"),
             std::nullopt); // stored in ACE form only
}

void TestImport::progressBarOnlyWhenAsked()
{
    const QString path = file("2024-05-01.csv.gz");
    // 50000 names in a gzip file, enough for the bar to be drawn more than once.
    storetest::writeGzip(path, storetest::listOf(numberedDomains("p", 50000)));
    const auto quiet = runImport({"--db", db(), str(path)}, false);
    QCOMPARE(quiet.status, 0);
    // Without the option nothing is written to stderr.
    QVERIFY2(quiet.err.empty(), quiet.err.c_str());

    // The second run imports the same day again, now with the progress bar.
    const auto shown = runImport({"--db", db(), str(path)}, true);
    QCOMPARE(shown.status, 0);
    const QString err = QString::fromStdString(shown.err);
    // Each redraw starts with a carriage return and the file's path.
    QVERIFY2(err.contains('\r' + path + " ["), qPrintable(err));
    QVERIFY2(err.contains("100%"), qPrintable(err));
    // The bar is a run of '#' then '-', followed by a percentage and the megabytes read out of the
    // total.
    QVERIFY2(QRegularExpression(QRegularExpression::escape(path) + R"( \[#+-*\] +[0-9]+%  [0-9.]+ of [0-9.]+ MB)")
                 .match(err)
                 .hasMatch(),
             qPrintable(err));
}

void TestImport::readerSeesNewDayAfterCommit()
{
    const QString first = file("2024-05-01.csv");
    storetest::writePlain(first, storetest::listOf({"a.example"}));
    QCOMPARE(runImport({"--db", db(), str(first)}).status, 0);

    // One reader stays open across the second import, which writes through its own connection.
    StoreReader reader = StoreReader::open(db());
    const auto version = reader.dataVersion();
    QCOMPARE(reader.newestDay(), std::optional<int>(day("2024-05-01")));

    const QString second = file("2024-05-02.csv");
    storetest::writePlain(second, storetest::listOf({"b.example", "a.example"}));
    QCOMPARE(runImport({"--db", db(), str(second)}).status, 0);

    // The data version changes once another connection has committed, so the reader can tell the
    // store changed without reopening it.
    QVERIFY(reader.dataVersion() != version);
    QCOMPARE(reader.newestDay(), std::optional<int>(day("2024-05-02")));
    // The open reader sees the new day and a.example's rank on it.
    QCOMPARE(reader.history("a.example", 0, 30000), (History({{day("2024-05-01"), 1}, {day("2024-05-02"), 2}})));
}

// While a large day is replaced, a reader on its own connection keeps
// reading: every answer is the whole old day or the whole new one.
void TestImport::readerDuringImportSeesWholeDays()
{
    const QString oldList = file("old-2024-05-01.csv");
    storetest::writePlain(oldList, storetest::listOf(numberedDomains("old", 2000)));
    QCOMPARE(runImport({"--db", db(), str(oldList)}).status, 0);
    const QString newList = file("new-2024-05-01.csv.gz");
    // 150000 names replace the old day's 2000, so the replacement takes long enough for reads to
    // overlap it.
    storetest::writeGzip(newList, storetest::listOf(numberedDomains("new", 150000)));

    StoreReader reader = StoreReader::open(db());
    const int d = day("2024-05-01");
    // Atomic, because the importer thread sets it while this thread polls it.
    std::atomic<bool> done = false;
    storetest::CommandRun importRun;
    // The import runs in-process on its own thread, with its own connection; importRun is read
    // only after join().
    std::thread importer([&] {
        importRun = runImport({"--db", db(), str(newList)});
        done = true;
    });

    std::set<std::int64_t> seen;
    int reads = 0;
    // Records each distinct rank count the reader sees until the import thread finishes.
    while (!done) {
        seen.insert(storetest::rankCountOnDay(reader, d));
        ++reads;
    }
    importer.join();
    QCOMPARE(importRun.status, 0);
    // One more read after the commit, so the set holds the new count even if the loop never saw
    // it.
    seen.insert(storetest::rankCountOnDay(reader, d));
    // At least one read must have run while the import was in progress.
    QVERIFY2(reads > 0, "the reader never ran during the import");
    for (const std::int64_t count : seen)
        QVERIFY2(count == 2000 || count == 150000, qPrintable(QString("a half-written day: %1 ranks").arg(count)));
    QCOMPARE(reader.history("new150000.example", 0, 30000), (History({{d, 150000}})));
    // old1 was only in the replaced day, so nothing of the old day is left.
    QCOMPARE(reader.history("old1.example", 0, 30000), std::nullopt);
}

// Two real `sitegauge-graphd import` processes into one store at once, the
// second started once the first has a file in: over the end of February
// (both fold it), two days in common with different lists, and names new
// to the store in both. Each either finishes or says which file failed,
// naming the store and the reason; every day a reader sees, during the run
// and after, is one process's list whole, and no id names two domains.
void TestImport::twoImportsAtOnceLeaveEveryDayWhole()
{
    using DayList = std::map<std::string, int>; // name -> rank
    // Lines written per day file; some are skipped, so each day's list is shorter.
    constexpr int kLines = 20000;
    // For each process: its files in day order, the list written for each day (as name to rank),
    // the process, and everything it printed.
    struct Importer
    {
        QStringList files;
        std::map<int, DayList> lists;
        QProcess process;
        QByteArray out, err;
    };
    Importer importers[2];
    // Process 0 covers 2024-02-26 to 2024-03-02 and process 1 covers 2024-02-29 to 2024-03-05, so
    // the two overlap across the end of February (2024 has a 29th).
    const int firstDays[2] = {day("2024-02-26"), day("2024-02-29")};
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 6; ++i) {
            const int d = firstDays[p] + i;
            DayList list;
            QByteArray csv;
            for (int j = 0; j < kLines; ++j) {
                // Names both bring, names only this process brings, and
                // names new on this day, so that both add names all along.
                const std::string own = p == 0 ? "first" : "second";
                // j % 3 picks the kind of name: 0 is shared by both processes, 1 belongs to this
                // process, and 2 is also tied to the day, so each new day brings new names.
                const std::string name = (j % 3 == 0   ? "shared" + std::to_string(j)
                                          : j % 3 == 1 ? own + std::to_string(j)
                                                       : own + "-" + isoDay(d) + "-" + std::to_string(j)) +
                                         ".example";
                // Ranks fall in 1 to 90000. Within one day j*7 differs for each j below 20000, so
                // no two lines share a rank.
                const int rank = 1 + (j * 7 + d * 3 + p * 11) % 90000;
                // Drops every 13th line, shifted by the day's index. On 2024-02-29 process 0 (i =
                // 3) keeps 18462 lines and process 1 (i = 0) keeps 18461, so the two lists for
                // that day differ in size as well as content.
                if ((j + i) % 13 == 0)
                    continue;
                list[name] = rank;
                csv += QByteArray::number(rank) + ',' + QByteArray::fromStdString(name) + '\n';
            }
            // The file name carries the day, so the import takes its date from it.
            const QString path = file(QString("p%1-%2.csv").arg(p).arg(QString::fromStdString(isoDay(d))));
            storetest::writePlain(path, csv);
            importers[p].files << path;
            importers[p].lists[d] = list;
        }
    }
    const QString dbPath = QString::fromStdString(db());
    // Starts one process importing all six of its files into the shared store.
    auto start = [&](Importer &importer) {
        importer.process.start(QStringLiteral(SITEGAUGE_GRAPHD),
                               QStringList{"import", "--db", dbPath} + importer.files);
        return importer.process.waitForStarted();
    };
    // Appends whatever the process has printed so far, so the later checks see its whole output.
    auto collect = [](Importer &importer) {
        importer.out += importer.process.readAllStandardOutput();
        importer.err += importer.process.readAllStandardError();
    };

    // Every day present is one of the lists written for it, whole.
    int readerMismatches = 0, reads = 0;
    // Opens a new reader on each call and compares each day's size with the lists written for that
    // day, inside one read transaction, so every day is counted from the same snapshot.
    auto checkWhileRunning = [&] {
        try {
            StoreReader reader = StoreReader::open(db());
            StoreTransaction snapshot(reader, StoreTransaction::Kind::Read);
            for (int d : reader.days()) {
                const auto size = storetest::dayRanks(reader, d).size();
                bool matches = false;
                for (Importer &importer : importers)
                    matches = matches || (importer.lists.count(d) && importer.lists[d].size() == size);
                // Only sizes are compared while the processes run; the whole lists are compared
                // after both have ended.
                readerMismatches += !matches;
            }
            ++reads;
        } catch (const StoreError &) {
            // Not made yet, or busy: the next look will tell.
        }
    };

    QVERIFY(start(importers[0]));
    // The first process prints its first file's path and ": " after that file, so this line shows
    // that a day is in the store.
    const QByteArray firstDone = importers[0].files.first().toUtf8() + ": ";
    // One two-minute limit covers both waits below.
    QDeadlineTimer deadline(120000);
    while (!importers[0].out.contains(firstDone) && importers[0].process.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        importers[0].process.waitForReadyRead(50);
        collect(importers[0]);
    }
    // The second process starts only once the first has a file in.
    QVERIFY2(importers[0].out.contains(firstDone), importers[0].err.constData());
    QVERIFY(start(importers[1]));
    // Until both processes end, each is polled for up to 5 ms, its output collected, and the store
    // read.
    while ((importers[0].process.state() != QProcess::NotRunning ||
            importers[1].process.state() != QProcess::NotRunning) &&
           !deadline.hasExpired()) {
        for (Importer &importer : importers) {
            importer.process.waitForFinished(5);
            collect(importer);
        }
        checkWhileRunning();
    }
    QVERIFY(!deadline.hasExpired());
    QCOMPARE(readerMismatches, 0);
    QVERIFY(reads > 0);

    // Both finish, or fail clearly: the file, the store and the reason.
    std::set<QString> failedFiles;
    for (Importer &importer : importers) {
        collect(importer);
        QCOMPARE(importer.process.exitStatus(), QProcess::NormalExit);
        const int code = importer.process.exitCode();
        // Each process either succeeded (0) or had files fail (1).
        QVERIFY2(code == 0 || code == 1, importer.err.constData());
        for (const QString &path : importer.files)
            if (importer.err.contains(path.toUtf8() + ": "))
                failedFiles.insert(path);
        if (code == 1) {
            // A failure names the store and says it was locked.
            QVERIFY2(importer.err.contains("sitegauge-graphd import: " + dbPath.toUtf8() + ": "),
                     importer.err.constData());
            QVERIFY2(importer.err.contains("locked"), importer.err.constData());
        } else {
            // A process that succeeded wrote nothing to stderr.
            QVERIFY2(importer.err.isEmpty(), importer.err.constData());
        }
    }

    StoreReader store = StoreReader::open(db());
    std::map<std::int64_t, std::string> names;
    int sharedIds = 0;
    store.forEachDomainByName(
        [&](std::string_view name, std::int64_t id) { sharedIds += !names.emplace(id, name).second; });
    QCOMPARE(sharedIds, 0); // no id names two domains
    // As many names as the largest id, starting at 1 and ending at that id, means the ids run from
    // 1 with no gap.
    QCOMPARE(std::int64_t(names.size()), store.largestDomainId());
    QCOMPARE(names.begin()->first, std::int64_t{1});
    QCOMPARE(names.rbegin()->first, store.largestDomainId());
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 6; ++i) {
            const int d = firstDays[p] + i;
            DayList stored;
            // Turns the stored day back into name to rank through the id map.
            for (const auto &[id, rank] : storetest::dayRanks(store, d))
                stored[names.at(id)] = rank;
            bool whole = false;
            // A day the two processes share may hold either process's list, but only a whole one.
            for (Importer &importer : importers)
                whole = whole || (importer.lists.count(d) && importer.lists[d] == stored);
            const bool failed = failedFiles.count(importers[p].files[i]) > 0;
            // Otherwise the day is empty, and only when this process reported its file as failed.
            QVERIFY2(whole || (failed && stored.empty()), qPrintable(QString::fromStdString(isoDay(d))));
        }
    }
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
