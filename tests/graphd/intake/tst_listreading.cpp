// List intake's plain functions: dates in file names, rank lines, UTF-8 checks,
// the list reader on real files and the importer's name cache (the site-name
// rule has its own table in tests/graphd/common).

#include "day.h"
#include "domainidcache.h"
#include "listfilereader.h"
#include "listimporter.h"
#include "rankline.h"
#include "storetestsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace graphd;

// A Qt Test suite for list intake's parsing and reading code. Most checks are data-driven: each
// table slot adds columns and rows, and QtTest runs the matching test body once per row, with
// QFETCH pulling that row's values. The reader tests write a temporary file through the storetest
// helpers from content built by awkwardList, which also fills in the list of lines the reader
// should return. They then drain ListFileReader::next and compare every Line in order. Failure
// cases expect an ImportError whose message starts with the file's path, and the cache test fills
// a DomainIdCache, then probes it, clears it and reuses it.
class TestListReading : public QObject
{
    Q_OBJECT

private slots:
    // Each slot ending in _data only builds a table; QtTest calls it before the slot of the same
    // name without the suffix and runs that slot once per row.
    void dayInFileName_data();
    void dayInFileName();

    void parseRankLine_data();
    void parseRankLine();
    void utf8_data();
    void utf8();

    void readerSplitsLinesAcrossChunks();
    void readerReadsGzipLikePlain();
    void readerReportsCutShortGzip();
    void readerNamesMissingFile();

    void idCacheFindsWhatItHolds();
};

void TestListReading::dayInFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The rows expect the date to come from the file name alone, not from a folder. An impossible
    // calendar day such as 2024-02-30 is passed over for a later valid one, digits right against
    // the date rule it out, and the compact yyyymmdd form is not recognised.
    QTest::newRow("bare") << "2024-05-01.csv"
                          << "2024-05-01";
    QTest::newRow("prefixed gz") << "/data/lists/top-1m-2024-05-01.csv.gz"
                                 << "2024-05-01";
    QTest::newRow("date in folder only") << "/data/2024-05-01/top.csv"
                                         << "";
    QTest::newRow("invalid date skipped") << "list-2024-02-30-2024-03-01.csv"
                                          << "2024-03-01";
    QTest::newRow("inside a longer number") << "x12024-05-011.csv"
                                            << "";
    QTest::newRow("no date") << "top-1m.csv"
                             << "";
    QTest::newRow("compact date") << "top-20240501.csv"
                                  << "";
}

void TestListReading::dayInFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // An absent day becomes an empty QString, so the single expected column covers both found and
    // not-found cases.
    const auto day = graphd::dayInFileName(path.toStdString());
    QCOMPARE(day ? QString::fromStdString(isoDay(*day)) : QString(), expected);
}

void TestListReading::parseRankLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("rank"); // 0 when rejected
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("reason"); // part of the error

    QTest::newRow("plain") << QByteArray("1,google.com") << 1 << "google.com"
                           << "";
    QTest::newRow("crlf") << QByteArray("17,yahoo.com\r") << 17 << "yahoo.com"
                          << "";
    QTest::newRow("normalised") << QByteArray("3,WWW.MSN.com") << 3 << "msn.com"
                                << "";
    QTest::newRow("spaces around fields") << QByteArray(" 42 , baidu.com ") << 42 << "baidu.com"
                                          << "";
    QTest::newRow("leading zeros") << QByteArray("007,bond.example") << 7 << "bond.example"
                                   << "";
    QTest::newRow("largest rank") << QByteArray("2147483647,last.example") << 2147483647 << "last.example"
                                  << "";
    QTest::newRow("UTF-8 name in ACE form") << QByteArray("5,b\xc3\xbc"
                                                          "cher.de")
                                            << 5 << "xn--bcher-kva.de"
                                            << "";
    QTest::newRow("upper-case UTF-8 name") << QByteArray("5,B\xc3\x9c"
                                                         "CHER.de")
                                           << 5 << "xn--bcher-kva.de"
                                           << "";
    QTest::newRow("quoted fields") << QByteArray("\"12\",\"Example.org\"") << 12 << "example.org"
                                   << "";
    QTest::newRow("quoted with blanks") << QByteArray(" \"12\" , \"example.org\" ") << 12 << "example.org"
                                        << "";
    QTest::newRow("origin") << QByteArray("8,https://www.example.com") << 8 << "example.com"
                            << "";
    // For rejected rows the reason column is matched with contains, so a row may give only the
    // part of the message it cares about.
    QTest::newRow("unclosed quote") << QByteArray("1,\"example.org") << 0 << ""
                                    << "without its closing quote";
    QTest::newRow("text after quote") << QByteArray("1,\"example\".org") << 0 << ""
                                      << "after a quoted field";
    QTest::newRow("quoted comma") << QByteArray("1,\"a,b.org\"") << 0 << ""
                                  << "domain holds a comma";
    QTest::newRow("quoted space") << QByteArray("1,\"a b.org\"") << 0 << ""
                                  << "domain holds a space";

    QTest::newRow("missing comma") << QByteArray("1 google.com") << 0 << ""
                                   << "no comma";
    QTest::newRow("empty line") << QByteArray("") << 0 << ""
                                << "blank line";
    QTest::newRow("blanks only") << QByteArray(" \t\r") << 0 << ""
                                 << "blank line";
    // Ranks must fit between 1 and 2147483647, the largest int, so the int rank column can hold
    // every accepted value and 2147483648 is the first one refused.
    QTest::newRow("rank 0") << QByteArray("0,google.com") << 0 << ""
                            << "rank '0' is out of range: ranks run from 1 to 2147483647";
    QTest::newRow("rank abc") << QByteArray("abc,google.com") << 0 << ""
                              << "rank 'abc' is not a positive whole number";
    QTest::newRow("negative rank") << QByteArray("-3,google.com") << 0 << ""
                                   << "not a positive whole number";
    QTest::newRow("fractional rank") << QByteArray("1.5,google.com") << 0 << ""
                                     << "not a positive whole number";
    QTest::newRow("rank too large") << QByteArray("2147483648,google.com") << 0 << ""
                                    << "rank '2147483648' is out of range: ranks run from 1 to 2147483647";
    QTest::newRow("rank missing") << QByteArray(",google.com") << 0 << ""
                                  << "rank is missing";
    // A header line gets no special treatment; it fails as a rank that is not a number.
    QTest::newRow("header line") << QByteArray("rank,domain") << 0 << ""
                                 << "rank 'rank' is not";
    QTest::newRow("empty domain") << QByteArray("4,") << 0 << ""
                                  << "domain is empty";
    QTest::newRow("domain of spaces") << QByteArray("4,   ") << 0 << ""
                                      << "domain is empty";
    QTest::newRow("domain only www") << QByteArray("4,www.") << 0 << ""
                                     << "domain is empty";
    // The expected text has a literal backslash sequence, so the parser must write raw control
    // bytes and invalid bytes in escaped form inside its messages.
    QTest::newRow("control character shown escaped") << QByteArray("4,a\x1b[2Jb.com") << 0 << ""
                                                     << "domain 'a\\x1b[2Jb.com' holds a control character";
    QTest::newRow("invalid UTF-8 shown escaped") << QByteArray("4,a\xff.com") << 0 << ""
                                                 << "domain 'a\\xff.com' is not valid UTF-8";
    QTest::newRow("third field") << QByteArray("4,a.com,extra") << 0 << ""
                                 << "second comma";
    QTest::newRow("space inside") << QByteArray("4,a b.com") << 0 << ""
                                  << "space";
    QTest::newRow("control character") << QByteArray("4,a\x01"
                                                     "b.com")
                                       << 0 << ""
                                       << "control character";
    QTest::newRow("invalid UTF-8") << QByteArray("4,a\xc3\x28.com") << 0 << ""
                                   << "not valid UTF-8";
    QTest::newRow("lone continuation") << QByteArray("4,\x80.com") << 0 << ""
                                       << "not valid UTF-8";
    // One message for both spellings of a name, and names that are not sites.
    QTest::newRow("ACE and Unicode one name") << QByteArray("6,XN--BCHER-KVA.de") << 6 << "xn--bcher-kva.de"
                                              << "";
    // Both emoji rows expect the same message, so a name is judged the same way whether it arrives
    // in Unicode or in ACE form.
    QTest::newRow("emoji in Unicode") << QByteArray("7,\xf0\x9f\x92\xa9.la") << 0 << ""
                                      << "is not valid: not a valid international name (string contains a disallowed "
                                         "character)";
    QTest::newRow("emoji in ACE") << QByteArray("7,xn--ls8h.la") << 0 << ""
                                  << "is not valid: not a valid international name (string contains a disallowed "
                                     "character)";
    QTest::newRow("ACE no Unicode encodes to") << QByteArray("7,xn--zz.com") << 0 << ""
                                               << "not a valid international name";
    QTest::newRow("app scheme") << QByteArray("9,android-app://com.example.app") << 0 << ""
                                << "a scheme other than http or https";
    QTest::newRow("digits for a top label") << QByteArray("9,example.123") << 0 << ""
                                            << "a top-level label of digits only";
    QTest::newRow("digits alone") << QByteArray("9,123") << 0 << ""
                                  << "a top-level label of digits only";
    // Counting from 1, the lone CR is the twelfth byte: two for "1,", nine for "a.example", then
    // the CR. A CR at the very end, as in the crlf row, is accepted instead.
    QTest::newRow("a CR alone inside") << QByteArray("1,a.example\r2,b.example") << 0 << ""
                                       << "a CR alone at byte 12";
    // The line is 2 + 1100 + 4 = 1106 bytes, over the 1024-byte limit.
    QTest::newRow("very long") << (QByteArray("5,") + QByteArray(1100, 'a') + ".com") << 0 << ""
                               << "longer than 1024 bytes";
}

void TestListReading::parseRankLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, rank);
    QFETCH(QString, domain);
    QFETCH(QString, reason);

    // The view is built from the pointer and the explicit size, so embedded bytes count and no
    // terminator is needed; line outlives the call.
    const RankLine parsed = graphd::parseRankLine(std::string_view(line.constData(), size_t(line.size())));
    if (reason.isEmpty()) {
        // When a row should parse, the parser's own error text is shown if it does not.
        QVERIFY2(parsed.ok(), parsed.error.c_str());
        QCOMPARE(parsed.rank, rank);
        QCOMPARE(QString::fromStdString(parsed.domain), domain);
    } else {
        QVERIFY(!parsed.ok());
        QVERIFY2(QString::fromStdString(parsed.error).contains(reason), parsed.error.c_str());
    }
}

void TestListReading::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    // Valid rows cover one- to four-byte sequences up to the highest code point. The invalid rows
    // cover overlong forms, a surrogate, a value above the maximum, a cut-short sequence, a bad
    // continuation byte, a lone continuation byte and 0xff.
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << true;
    QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("overlong four") << QByteArray("\xf0\x80\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("cut short") << QByteArray("\xe2\x82") << false;
    QTest::newRow("bad continuation") << QByteArray("\xe2\x28\xac") << false;
    QTest::newRow("lone continuation") << QByteArray("\xa9") << false;
    QTest::newRow("byte ff") << QByteArray("\xff") << false;
}

void TestListReading::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))), valid);
}

// Lines of every length up to a few kilobytes, crossing the reader's 1 MiB
// chunks at every offset, plus a 3 MB line that must be skipped as it streams
// past, and a last line without "\n".
static QByteArray awkwardList(QList<QByteArray> &expectedLines)
{
    QByteArray content;
    int n = 0;
    // Lines up to n = 1499 add roughly 640 KB, and the 3,000,000-byte line at n = 1500 pushes the
    // size past 3,500,000. The loop therefore stops there, leaving 1501 lines with the last one
    // below.
    while (content.size() < 3'500'000) {
        ++n;
        QByteArray line = QByteArray::number(n) + ',' + QByteArray(n % 1000, 'x') + ".com";
        if (n == 1500) {
            line = QByteArray(3'000'000, 'y'); // too long
            // An empty expected entry means "too long": the reader test checks that tooLong is set
            // and that the text is empty.
            expectedLines.append(QByteArray());
        } else {
            // With n % 1000 filler bytes, the longest ordinary line is n = 999, at 4 + 999 + 4 =
            // 1007 bytes, which is under 1024.
            expectedLines.append(line.size() > 1024 ? QByteArray() : line);
        }
        content += line + '\n';
    }
    // The final line has no terminator, but the reader must still return it.
    content += "999999,last.example"; // no newline
    expectedLines.append("999999,last.example");
    return content;
}

void TestListReading::readerSplitsLinesAcrossChunks()
{
    QTemporaryDir dir;
    QList<QByteArray> expected;
    const QString path = dir.filePath("list.csv");
    storetest::writePlain(path, awkwardList(expected));

    // The expectations built by awkwardList assume this limit is 1024 bytes.
    ListFileReader reader(path.toStdString(), kMaxRankLineBytes);
    QVERIFY(!reader.isCompressed());
    ListFileReader::Line line;
    qsizetype i = 0;
    while (reader.next(line)) {
        QVERIFY2(i < expected.size(), "more lines than written");
        // Line numbers count from 1 and include skipped too-long lines, so they stay in step with
        // the index into expected.
        QCOMPARE(line.number, std::uint64_t(i + 1));
        QCOMPARE(line.tooLong, expected[i].isEmpty());
        QCOMPARE(QByteArray(line.text.data(), qsizetype(line.text.size())), expected[i]);
        ++i;
    }
    QCOMPARE(i, expected.size());
    // Once next returns false, the whole file must have been consumed.
    QCOMPARE(reader.bytesRead(), reader.fileSize());
}

void TestListReading::readerReadsGzipLikePlain()
{
    QTemporaryDir dir;
    QList<QByteArray> expected;
    const QString path = dir.filePath("list.csv.gz");
    // Prepending a byte-order mark checks that the reader strips it from the first line of
    // decompressed input.
    storetest::writeGzip(path, "\xEF\xBB\xBF" + awkwardList(expected));

    ListFileReader reader(path.toStdString(), kMaxRankLineBytes);
    QVERIFY(reader.isCompressed());
    ListFileReader::Line line;
    qsizetype i = 0;
    while (reader.next(line)) {
        // Only the text is compared here; numbering and tooLong are covered by the plain-file
        // test.
        QVERIFY(i < expected.size());
        // The byte-order mark in front of the first line is dropped.
        QCOMPARE(QByteArray(line.text.data(), qsizetype(line.text.size())), expected[i]);
        ++i;
    }
    QCOMPARE(i, expected.size());
    QCOMPARE(reader.bytesRead(), reader.fileSize());
}

void TestListReading::readerReportsCutShortGzip()
{
    QTemporaryDir dir;
    QList<QByteArray> expected;
    const QString whole = dir.filePath("whole.gz");
    storetest::writeGzip(whole, awkwardList(expected));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray compressed = file.readAll();
    const QString cut = dir.filePath("cut.gz");
    // writePlain stores the first half of the compressed bytes exactly as they are, giving a gzip
    // stream that stops partway through.
    storetest::writePlain(cut, compressed.left(compressed.size() / 2));

    // The constructor is outside the try, so opening a truncated file must succeed; the error has
    // to come from next.
    ListFileReader reader(cut.toStdString(), kMaxRankLineBytes);
    ListFileReader::Line line;
    try {
        while (reader.next(line)) {
        }
        QFAIL("a cut-short file read to its end without an error");
    } catch (const ImportError &error) {
        const QString message = QString::fromStdString(error.what());
        // The message must begin with the path, then ": cannot read", and must also say the data
        // ends early.
        QVERIFY2(message.startsWith(cut + ": cannot read"), qPrintable(message));
        QVERIFY2(message.contains("ends early"), qPrintable(message));
    }
}

void TestListReading::readerNamesMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("absent-2024-01-01.csv");
    try {
        ListFileReader reader(path.toStdString(), kMaxRankLineBytes);
        QFAIL("opened a missing file");
    } catch (const ImportError &error) {
        // The constructor itself throws for a missing file. Its message is the path, ": cannot
        // open: ", then the system's error text.
        QCOMPARE(QString::fromStdString(error.what()), path + ": cannot open: No such file or directory");
    }
}

// Through several doublings of the table, with names that share prefixes
// and lengths; absent names (including prefixes of present ones) stay absent.
void TestListReading::idCacheFindsWhatItHolds()
{
    DomainIdCache cache;
    QVERIFY(!cache.find("a.example"));
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i)
        names.push_back("site" + std::to_string(i) + ".example");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The values i * 3 + 1 are distinct and never zero; for example, name 2 maps to 7.
        cache.insert(names[i], std::int64_t(i) * 3 + 1);
        // Checkpoints fall at i = 0, 9973, 19946, 29919, 39892 and 49865. Each probes every 997th
        // name inserted so far, so lookups are checked both before and after the table grows.
        if (i % 9973 == 0) { // check along the way, across growth
            for (std::size_t j = 0; j <= i; j += 997)
                QCOMPARE(cache.find(names[j]), std::optional<std::int64_t>(std::int64_t(j) * 3 + 1));
        }
    }
    QCOMPARE(cache.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        QCOMPARE(cache.find(names[i]), std::optional<std::int64_t>(std::int64_t(i) * 3 + 1));
    // These cover a name without a number, a prefix of site1.example, the index one past the last
    // (49999), the empty name, and site1.example with an extra character.
    for (const char *absent : {"site.example", "site1.exampl", "site50000.example", "", "site1.example2"})
        QVERIFY2(!cache.find(absent), absent);

    cache.clear();
    QVERIFY(cache.empty());
    QVERIFY(!cache.find(names[0]));
    // The cache must accept a reserve and new inserts after clear.
    cache.reserve(10);
    cache.insert("", 42); // the empty name is a name like any other here
    QCOMPARE(cache.find(""), std::optional<std::int64_t>(42));
}

// This generates a main with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestListReading)
#include "tst_listreading.moc"
