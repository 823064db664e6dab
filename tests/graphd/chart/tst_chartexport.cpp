// The data behind a chart as CSV and JSON, read from a real store filled by
// the import command from list files.

#include "chartdata.h"
#include "chartexport.h"
#include "day.h"
#include "graphrequest.h"
#include "importcommand.h"
#include "storereader.h"
#include "utf8.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using namespace graphd;

// Test class for chart export. initTestCase fills one store in a temporary directory, and every
// slot that calls chartFor reads that store. The slots check the CSV and JSON text for charts, for
// problems and for range notes.
class TestChartExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void csvOfImportedLists();
    void jsonOfImportedLists();
    void csvCommentsSayWhatTheRanksAre_data();
    void csvCommentsSayWhatTheRanksAre();
    void awkwardNamesStayInTheirFields();
    void bytesThatAreNotUtf8BecomeReplacements_data();
    void bytesThatAreNotUtf8BecomeReplacements();
    void problemsAsCsvAndJson();
    void missingDaysNote_data();
    void missingDaysNote();
    void fixedRangeReadsItsDaysAndNotesTheRest();

private:
    ChartData chartFor(const std::string &query);
    // Owns the store and the list files. It lives as long as the test object, so the store stays
    // on disk for every slot.
    QTemporaryDir m_dir;
    // Path of the store file. It is set in initTestCase, which Qt Test runs before any other slot,
    // so chartFor always opens a filled store.
    std::string m_db;
};

void TestChartExport::initTestCase()
{
    m_db = m_dir.filePath("ranks.db").toStdString();
    // Three consecutive days of lists. The middle list starts with a header line and leaves out
    // example.org, which gives that domain a gap on 2024-02-29. The international name is ranked 3
    // on the middle day and appears in ACE form at rank 4 on the last day. csvOfImportedLists
    // expects both rows under bücher.de, so the two spellings read back as one domain.
    const std::vector<std::pair<const char *, QByteArray>> lists = {
        {"2024-02-28", "1,google.com\n2,example.org\n"},
        {"2024-02-29", "rank,domain\n1,google.com\n3,b\xc3\xbc"
                       "cher.de\n"}, // example.org missing: a gap
        {"2024-03-01", "1,google.com\n2,example.org\n4,xn--bcher-kva.de\n"},
    };
    // The import command takes --db and the store path, followed by one path per list file,
    // appended in date order.
    std::vector<std::string> args = {"--db", m_db};
    for (const auto &[iso, content] : lists) {
        // The list content holds no day, so the day each list is stored under can come only from
        // this file name.
        const QString path = m_dir.filePath(QString("list-%1.csv").arg(iso));
        QFile file(path);
        // A failed QVERIFY in initTestCase stops the run before any other slot, so no test reads a
        // half-filled store.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        args.push_back(path.toStdString());
    }
    std::ostringstream out, err;
    // Exit status 0 is required. The out and err streams are collected but never inspected.
    QCOMPARE(runImportCommand(args, out, err), 0);
}

// Opens the store afresh on each call. std::get throws std::bad_variant_access if parseGraphQuery
// returns anything but a GraphRequest, so every query passed here must be one that parses.
ChartData TestChartExport::chartFor(const std::string &query)
{
    StoreReader store = StoreReader::open(m_db);
    return loadChartData(store, std::get<GraphRequest>(parseGraphQuery(query)));
}

void TestChartExport::csvOfImportedLists()
{
    // r=1m asks for one month ending at the newest stored day. Four domains are asked for, and
    // missing.example was never imported.
    const ChartData data =
        chartFor("w=640&h=480&r=1m&format=csv&u=example.org&u=bücher.de&u=missing.example&u=google.com");
    // Rows come grouped by domain in query order, with days ascending within each domain.
    // missing.example yields no rows. example.org has no row for 2024-02-29, so its gap is left
    // out rather than filled.
    QCOMPARE(QString::fromStdString(chartDataCsv(data)), QString::fromUtf8("day,domain,rank\n"
                                                                           "2024-02-28,example.org,2\n"
                                                                           "2024-03-01,example.org,2\n"
                                                                           "2024-02-29,bücher.de,3\n"
                                                                           "2024-03-01,bücher.de,4\n"
                                                                           "2024-02-28,google.com,1\n"
                                                                           "2024-02-29,google.com,1\n"
                                                                           "2024-03-01,google.com,1\n"));
}

void TestChartExport::jsonOfImportedLists()
{
    const ChartData data = chartFor("w=640&h=480&r=1m&format=json&u=example.org&u=missing.example");
    const std::string text = chartDataJson(data);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject root = document.object();
    // The period runs back from lastDay 2024-03-01. It begins on 2024-02-02, the day after
    // 2024-02-01, and is not clipped to the store's first day, 2024-02-28.
    QCOMPARE(root["firstDay"].toString(), QString("2024-02-02"));
    QCOMPARE(root["lastDay"].toString(), QString("2024-03-01"));
    // toBool(true) returns true for an absent key, so this comparison passes only if "sample" is
    // present and false.
    QCOMPARE(root["sample"].toBool(true), false);
    const QJsonArray series = root["series"].toArray();
    QCOMPARE(series.size(), 2);
    QCOMPARE(series[0]["domain"].toString(), QString("example.org"));
    // held is true because the store has ranks for example.org. Only two rank entries follow,
    // because the gap day is omitted.
    QCOMPARE(series[0]["held"].toBool(), true);
    const QJsonArray ranks = series[0]["ranks"].toArray();
    QCOMPARE(ranks.size(), 2);
    QCOMPARE(ranks[0]["day"].toString(), QString("2024-02-28"));
    QCOMPARE(ranks[0]["rank"].toInt(), 2);
    QCOMPARE(ranks[1]["day"].toString(), QString("2024-03-01"));
    QCOMPARE(series[1]["domain"].toString(), QString("missing.example"));
    // As with "sample", a missing "held" key would read as true and fail the check, so the key
    // must be present for an unknown domain.
    QCOMPARE(series[1]["held"].toBool(true), false);
    QCOMPARE(series[1]["ranks"].toArray().size(), 0);
}

void TestChartExport::csvCommentsSayWhatTheRanksAre_data()
{
    // The sample flag and rangeNote each become a "# " line ahead of the header. The sample line
    // always comes first.
    QTest::addColumn<bool>("sample");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("head");
    QTest::newRow("imported, whole range") << false << ""
                                           << "day,domain,rank\n";
    QTest::newRow("sample") << true << ""
                            << "# sample data: made-up ranks, not imported lists\nday,domain,rank\n";
    QTest::newRow("imported, range note") << false << "no data before 2024-02-28"
                                          << "# no data before 2024-02-28\nday,domain,rank\n";
    QTest::newRow("sample and note") << true << "no data after 2024-03-01"
                                     << "# sample data: made-up ranks, not imported lists\n"
                                        "# no data after 2024-03-01\nday,domain,rank\n";
    // A line break inside the note becomes a space. This keeps the second half from turning into
    // an uncommented CSV line.
    QTest::newRow("a note's line break stays in its comment") << false << "a\nb"
                                                              << "# a b\nday,domain,rank\n";
}

void TestChartExport::csvCommentsSayWhatTheRanksAre()
{
    QFETCH(bool, sample);
    QFETCH(QString, note);
    QFETCH(QString, head);
    // The chart is loaded from the store and then only its flags are overwritten, so the data rows
    // are the same in every row of the table.
    ChartData data = chartFor("w=640&h=480&r=1m&format=csv&u=google.com");
    data.sample = sample;
    data.rangeNote = note.toStdString();
    QCOMPARE(QString::fromStdString(chartDataCsv(data)),
             head + "2024-02-28,google.com,1\n2024-02-29,google.com,1\n2024-03-01,google.com,1\n");
}

void TestChartExport::awkwardNamesStayInTheirFields()
{
    // A hand-built ChartData with no store behind it. This lets the test use a label that the
    // import would not produce.
    ChartData data;
    data.firstDay = data.lastDay = *parseIsoDay("2024-03-01");
    DomainSeries series;
    // The label holds a comma, double quotes, a newline and a control byte.
    series.label = "a,\"b\"\n\x01";
    series.points = {{data.firstDay, 5}};
    data.series.push_back(series);
    // The CSV field is wrapped in double quotes and each inner quote is doubled. The comma,
    // newline and control byte stay verbatim inside the quotes.
    QCOMPARE(chartDataCsv(data), std::string("day,domain,rank\n2024-03-01,\"a,\"\"b\"\"\n\x01\",5\n"));
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(chartDataJson(data)));
    QVERIFY(document.isObject());
    // JSON escaping must round-trip: the parsed string equals the label byte for byte.
    QCOMPARE(document["series"][0]["domain"].toString().toStdString(), series.label);
}

void TestChartExport::bytesThatAreNotUtf8BecomeReplacements_data()
{
    // label holds raw bytes, and shown is the text expected once each ill-formed part is replaced
    // with U+FFFD.
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("shown");
    const QString fffd = QString(QChar(0xfffd));
    QTest::newRow("a stray byte") << QByteArray("a\xff.com") << "a" + fffd + ".com";
    QTest::newRow("cut short") << QByteArray("b\xc3") << "b" + fffd;
    // Ill-formed sequences can yield more than one replacement: two bytes give two replacements
    // here, and three bytes give three in the next row.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf.com") << fffd + fffd + ".com";
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80x") << fffd + fffd + fffd + "x";
    QTest::newRow("well-formed stays") << QByteArray("b\xc3\xbc"
                                                     "cher.de")
                                       << QString::fromUtf8("b\xc3\xbc"
                                                            "cher.de");
}

void TestChartExport::bytesThatAreNotUtf8BecomeReplacements()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, shown);
    ChartData data;
    data.firstDay = data.lastDay = *parseIsoDay("2024-03-01");
    DomainSeries series;
    series.label = label.toStdString();
    series.points = {{data.firstDay, 5}};
    data.series.push_back(series);

    const QByteArray json = QByteArray::fromStdString(chartDataJson(data));
    // The raw output is checked before parsing. This shows that the exporter itself emits valid
    // UTF-8, rather than relying on what the parser makes of it.
    QVERIFY(isValidUtf8(json.toStdString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(document["series"][0]["domain"].toString(), shown);

    const std::string csv = chartDataCsv(data);
    QVERIFY(isValidUtf8(csv));
    // CSV gets the same replacements. No quoting is expected because none of these labels holds a
    // comma, a quote or a line break.
    QCOMPARE(QString::fromStdString(csv), "day,domain,rank\n2024-03-01," + shown + ",5\n");
}

void TestChartExport::problemsAsCsvAndJson()
{
    // The message holds a comma, so CSV must quote it, and a stray byte, so both formats must
    // replace it.
    const std::string message = "domain 'a,\xff' is too long";
    // Problem CSV is a one-column "problem" header followed by the quoted message. The stray byte
    // comes back as the replacement character's UTF-8 bytes.
    QCOMPARE(QString::fromStdString(problemCsv(message)),
             QString::fromUtf8("problem\n\"domain 'a,\xef\xbf\xbd' is too long\"\n"));
    // Problem JSON carries the given status number alongside the cleaned message.
    const std::string json = problemJson(414, message);
    QVERIFY(isValidUtf8(json));
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    QCOMPARE(object["status"].toInt(), 414);
    QCOMPARE(object["problem"].toString(), QString::fromUtf8("domain 'a,\xef\xbf\xbd' is too long"));
}

void TestChartExport::missingDaysNote_data()
{
    // first and last give the asked range. note is what missingDaysNote returns for a store
    // holding 2024-02-28 to 2024-03-01.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("note");
    // The store holds 2024-02-28 .. 2024-03-01.
    QTest::newRow("inside") << "2024-02-28"
                            << "2024-03-01"
                            << "";
    QTest::newRow("a day before") << "2024-02-27"
                                  << "2024-03-01"
                                  << "no data before 2024-02-28";
    QTest::newRow("a day after") << "2024-02-28"
                                 << "2024-03-02"
                                 << "no data after 2024-03-01";
    // When the range overhangs on both sides, the two halves are joined with "nor".
    QTest::newRow("both sides") << "2024-01-01"
                                << "2024-12-31"
                                << "no data before 2024-02-28 nor after 2024-03-01";
    // When the range does not overlap the stored days at all, the note names the store's whole
    // range instead of one side.
    QTest::newRow("wholly before") << "2023-01-01"
                                   << "2024-02-27"
                                   << "no data in this range: the store holds 2024-02-28 to 2024-03-01";
    QTest::newRow("wholly after") << "2024-03-02"
                                  << "2024-04-01"
                                  << "no data in this range: the store holds 2024-02-28 to 2024-03-01";
}

void TestChartExport::missingDaysNote()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, note);
    // Every row holds a valid ISO day, so the optional from parseIsoDay is dereferenced directly.
    const auto day = [](const QString &iso) { return *parseIsoDay(iso.toStdString()); };
    QCOMPARE(
        QString::fromStdString(graphd::missingDaysNote(day(first), day(last), day("2024-02-28"), day("2024-03-01"))),
        note);
    // With no stored days (both bounds nullopt), the same note is expected whatever range is
    // asked.
    QCOMPARE(QString::fromStdString(graphd::missingDaysNote(day(first), day(last), std::nullopt, std::nullopt)),
             QString("no data: the store holds no days yet"));
}

void TestChartExport::fixedRangeReadsItsDaysAndNotesTheRest()
{
    // A fixed from/until range that runs four days past the newest stored day.
    const ChartData data = chartFor("w=640&h=480&from=2024-02-29&until=2024-03-05&format=json&u=google.com");
    QCOMPARE(QString::fromStdString(isoDay(data.firstDay)), QString("2024-02-29"));
    // lastDay keeps the asked day, 2024-03-05, and is not clipped to the store. Inside the range
    // only 02-29 and 03-01 hold ranks, giving two points.
    QCOMPARE(QString::fromStdString(isoDay(data.lastDay)), QString("2024-03-05"));
    QCOMPARE(data.series[0].points.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(data.rangeNote), QString("no data after 2024-03-01"));
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(chartDataJson(data))).object();
    // The same note is exported in JSON under "note".
    QCOMPARE(root["note"].toString(), QString("no data after 2024-03-01"));
    // A period's chart has no note, whatever the store lacks.
    const ChartData period = chartFor("w=640&h=480&r=20y&format=json&u=google.com");
    QVERIFY(period.rangeNote.empty());
    QVERIFY(!QJsonDocument::fromJson(QByteArray::fromStdString(chartDataJson(period))).object().contains("note"));
    // from= alone runs to the newest day.
    const ChartData from = chartFor("w=640&h=480&from=2024-02-01&u=google.com");
    QCOMPARE(QString::fromStdString(isoDay(from.lastDay)), QString("2024-03-01"));
    // 2024-02-01 lies before the store's first day, so the note covers the earlier side only.
    QCOMPARE(QString::fromStdString(from.rangeNote), QString("no data before 2024-02-28"));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestChartExport)
#include "tst_chartexport.moc"
