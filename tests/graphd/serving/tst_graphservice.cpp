// The service's answers from a real store filled by the import command: one
// snapshot behind each answer's tag, day and body, even when an import
// commits in the middle of a drawing; problems told in the format asked for,
// without the server's paths; and each format its own answer.

#include "chartexport.h"
#include "day.h"
#include "graphservice.h"
#include "importcommand.h"
#include "storereader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <set>
#include <sstream>

using namespace graphd;

Q_DECLARE_METATYPE(graphd::AnswerFormat)

namespace {

// Imports one list per day: steady.example at `rank`, first.example at 1.
std::string importDays(const std::string &db, const QString &folder, int firstDay, int lastDay, int rank)
{
    std::vector<std::string> args = {"--db", db};
    for (int day = firstDay; day <= lastDay; ++day) {
        const QString path = folder + "/list-" + QString::fromStdString(isoDay(day)) + ".csv";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return "cannot write " + path.toStdString();
        file.write(QByteArray("1,first.example\n") + QByteArray::number(rank) + ",steady.example\n");
        args.push_back(path.toStdString());
    }
    std::ostringstream out, err;
    return runImportCommand(args, out, err) == 0 ? std::string() : err.str();
}

std::string keyOf(const std::string &query)
{
    return canonicalRequestKey(std::get<GraphRequest>(parseGraphQuery(query)));
}

} // namespace

class TestGraphService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void anImportAtTheSeamStaysOutOfTheAnswer_data();
    void anImportAtTheSeamStaysOutOfTheAnswer();
    void problemsAreToldInTheFormatAsked_data();
    void problemsAreToldInTheFormatAsked();
    void anUnreadableStoreIsNamedNowhere();
    void eachFormatIsItsOwnAnswer();
    void fixedRangeBodyIgnoresImportsOutsideIt();

private:
    QTemporaryDir m_dir;
    std::string m_db;
    int m_june1 = dayFromCivil(2024, 6, 1);
};

void TestGraphService::init()
{
    // A fresh store for every case: some of them import into it.
    m_db = m_dir.filePath(QString("store-%1.sqlite").arg(QTest::currentTestFunction())).toStdString();
    std::filesystem::remove(m_db);
    QCOMPARE(QString::fromStdString(importDays(m_db, m_dir.path(), m_june1, m_june1 + 9, 5)), QString());
}

void TestGraphService::anImportAtTheSeamStaysOutOfTheAnswer_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("the last month") << "w=640&h=480&r=1m&format=csv&u=steady.example";
    QTest::newRow("from a day to the newest") << "w=640&h=480&from=2024-06-01&format=csv&u=steady.example";
}

void TestGraphService::anImportAtTheSeamStaysOutOfTheAnswer()
{
    QFETCH(QString, query);
    GraphService service(ServiceSettings{m_db, 1u << 20});
    // This thread's connection reads a chart first, so the one under test
    // finds the content version it knows and reads nothing before the seam
    // but the version of its snapshot.
    QCOMPARE(service.answer("w=640&h=480&r=1m&format=csv&u=first.example").status, 200);

    const std::uint64_t before = StoreReader::open(m_db).contentVersion();
    const int newDay = m_june1 + 10;
    bool committed = false;
    std::string importError;
    service.setAfterSnapshotOpened([&] {
        if (committed)
            return;
        committed = true;
        importError = importDays(m_db, m_dir.path(), newDay, newDay, 7);
    });
    const GraphAnswer answer = service.answer(query.toStdString());
    QVERIFY(committed);
    QCOMPARE(QString::fromStdString(importError), QString());
    const std::uint64_t after = StoreReader::open(m_db).contentVersion();
    QVERIFY2(after != before, "the import at the seam changed nothing");

    QCOMPARE(answer.status, 200);
    const std::string key = keyOf(query.toStdString());
    const std::string &body = answer.content->body;
    const bool bodyHasNewDay = body.find(isoDay(newDay) + ",steady.example,7") != std::string::npos;
    const bool tagIsNew = answer.content->etag == chartEtag(key, after);
    QVERIFY2(tagIsNew || answer.content->etag == chartEtag(key, before), answer.content->etag.c_str());
    // The tag, the newest day and the body name one content.
    QCOMPARE(bodyHasNewDay, tagIsNew);
    QCOMPARE(answer.content->lastDay, tagIsNew ? newDay : newDay - 1);
}

void TestGraphService::problemsAreToldInTheFormatAsked_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<AnswerFormat>("format");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QSize>("size"); // of a picture

    const QString unit = "unknown period unit 'q': use m (months) or y (years)";
    QTest::newRow("png") << "w=300&h=200&r=10q&u=a.com" << AnswerFormat::Png << "image/png" << unit << QSize(300, 200);
    QTest::newRow("svg") << "w=300&h=200&r=10q&u=a.com&format=svg" << AnswerFormat::Svg << "image/svg+xml" << unit
                         << QSize(300, 200);
    QTest::newRow("svg without a size") << "r=1m&u=a.com&format=SVG" << AnswerFormat::Svg << "image/svg+xml"
                                        << "width (w) is missing" << QSize(400, 200);
    QTest::newRow("pdf") << "w=300&h=200&r=10q&u=a.com&format=pdf" << AnswerFormat::Pdf << "application/pdf" << unit
                         << QSize(300, 200);
    QTest::newRow("pdf size in points") << "w=100&h=200&r=1m&u=a.com&format=pdf" << AnswerFormat::Pdf
                                        << "application/pdf"
                                        << "width must be between 120 and 4000 points" << QSize(400, 200);
    QTest::newRow("csv") << "w=300&h=200&r=10q&u=a.com&format=csv" << AnswerFormat::Csv << "text/csv; charset=utf-8"
                         << unit << QSize();
    QTest::newRow("json") << "w=300&h=200&r=10q&u=a.com&format=json" << AnswerFormat::Json << "application/json" << unit
                          << QSize();
    QTest::newRow("json, bad date") << "w=300&h=200&until=2024-13-01&r=1m&u=a.com&format=json" << AnswerFormat::Json
                                    << "application/json"
                                    << "until must be a date as YYYY-MM-DD, not '2024-13-01'" << QSize();
    // Found only once the newest day is read: a range from= alone makes too long.
    QTest::newRow("json, from too far back")
        << "w=300&h=200&from=2004-06-10&u=a.com&format=json" << AnswerFormat::Json << "application/json"
        << "from 2004-06-10 is more than 20 years before the newest day, "
           "2024-06-10: add until="
        << QSize();
    QTest::newRow("an unknown format: a picture")
        << "w=300&h=200&r=1m&u=a.com&format=gif" << AnswerFormat::Png << "image/png"
        << "unknown format 'gif': use png, svg, pdf, csv or json" << QSize(300, 200);
}

void TestGraphService::problemsAreToldInTheFormatAsked()
{
    QFETCH(QString, query);
    QFETCH(AnswerFormat, format);
    QFETCH(QString, contentType);
    QFETCH(QString, problem);
    QFETCH(QSize, size);

    GraphService service(ServiceSettings{m_db, 1u << 20});
    const GraphAnswer answer = service.answer(query.toStdString());
    QCOMPARE(answer.status, 400);
    QCOMPARE(QString::fromStdString(answer.problem), problem);
    QCOMPARE(QString::fromStdString(answer.content->contentType), contentType);
    QVERIFY(answer.content->etag.empty());
    const QByteArray body = QByteArray::fromStdString(answer.content->body);
    switch (format) {
    case AnswerFormat::Png: {
        const QImage image = QImage::fromData(body, "PNG");
        QCOMPARE(image.size(), size);
        break;
    }
    case AnswerFormat::Svg: {
        QSvgRenderer svg(body);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox().size(), size);
        QVERIFY2(body.contains(problem.toUtf8()), "the words are not text in the SVG");
        break;
    }
    case AnswerFormat::Pdf:
        QVERIFY(body.startsWith("%PDF-"));
        QVERIFY(body.contains(
            QString("/MediaBox [0 0 %1.000000 %2.000000]").arg(size.width()).arg(size.height()).toLatin1()));
        break;
    case AnswerFormat::Csv:
        QCOMPARE(body, "problem\n" + problem.toUtf8() + '\n');
        break;
    case AnswerFormat::Json: {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(object["status"].toInt(), 400);
        QCOMPARE(object["problem"].toString(), problem);
        break;
    }
    }
}

void TestGraphService::anUnreadableStoreIsNamedNowhere()
{
    GraphService service(ServiceSettings{m_db, 1u << 20});
    // Replaced by rename with a file that is no store: the watcher keeps the
    // old one, the drawing thread opens the new path and fails.
    const std::string garbage = m_db + ".next";
    {
        QFile file(QString::fromStdString(garbage));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    std::filesystem::rename(garbage, m_db);
    const std::string folder = m_dir.path().toStdString();
    for (const char *format : {"png", "svg", "csv", "json"}) {
        const GraphAnswer answer = service.answer(std::string("w=300&h=200&r=1m&u=steady.example&format=") + format);
        QCOMPARE(answer.status, 500);
        QVERIFY2(answer.problem.find(folder) == std::string::npos, answer.problem.c_str());
        QVERIFY2(answer.content->body.find(folder) == std::string::npos, format);
        QVERIFY2(answer.content->body.find("store.sqlite") == std::string::npos, format);
        // The log still learns which file and why.
        QVERIFY2(answer.detail.find(m_db) != std::string::npos, answer.detail.c_str());
    }
    const GraphAnswer json = service.answer("w=300&h=200&r=1m&u=steady.example&format=json");
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(json.content->body))["status"].toInt(), 500);
}

void TestGraphService::eachFormatIsItsOwnAnswer()
{
    GraphService service(ServiceSettings{m_db, 4u << 20});
    const std::string base = "w=320&h=240&r=1m&u=steady.example";
    std::set<std::string> tags;
    const std::vector<std::pair<std::string, std::string>> formats = {{"", "image/png"},
                                                                      {"&format=svg", "image/svg+xml"},
                                                                      {"&format=pdf", "application/pdf"},
                                                                      {"&format=csv", "text/csv; charset=utf-8"},
                                                                      {"&format=json", "application/json"}};
    for (const auto &[part, type] : formats) {
        const GraphAnswer first = service.answer(base + part);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.content->contentType, type);
        tags.insert(first.content->etag);
        // Its own cache entry: the second ask is a hit with the same bytes.
        const GraphAnswer second = service.answer(base + part);
        QCOMPARE(int(second.source), int(GraphAnswer::Source::Cache));
        QCOMPARE(second.content->body, first.content->body);
    }
    QCOMPARE(tags.size(), formats.size());
    // A drawing of the same content is the same bytes (a PDF's stamp included).
    GraphService replica(ServiceSettings{m_db, 0});
    for (const char *part : {"&format=svg", "&format=pdf"})
        QCOMPARE(replica.answer(base + part).content->body, service.answer(base + part).content->body);
}

void TestGraphService::fixedRangeBodyIgnoresImportsOutsideIt()
{
    const std::vector<std::string> queries = {
        "w=320&h=240&from=2024-06-03&until=2024-06-07&u=steady.example&u=first.example",
        "w=320&h=240&from=2024-06-03&until=2024-06-07&u=steady.example&format=svg",
        // Wholly held: a range reaching before the store's oldest day carries a
        // note of where its days begin, in CSV as in JSON, which a back-fill changes.
        "w=320&h=240&from=2024-06-02&until=2024-06-07&u=steady.example&format=csv",
        "w=320&h=240&from=2024-06-03&until=2024-06-07&u=steady.example&format=json",
    };
    std::vector<std::string> before;
    {
        GraphService service(ServiceSettings{m_db, 0});
        for (const std::string &query : queries) {
            const GraphAnswer answer = service.answer(query);
            QCOMPARE(answer.status, 200);
            before.push_back(answer.content->body);
        }
    }
    // Later days, and a day back-filled before the range, at other ranks.
    QCOMPARE(QString::fromStdString(importDays(m_db, m_dir.path(), m_june1 + 10, m_june1 + 20, 9)), QString());
    QCOMPARE(QString::fromStdString(importDays(m_db, m_dir.path(), m_june1 - 40, m_june1 - 36, 9)), QString());
    GraphService service(ServiceSettings{m_db, 0});
    for (std::size_t i = 0; i < queries.size(); ++i)
        QVERIFY2(service.answer(queries[i]).content->body == before[i], queries[i].c_str());
    // And an import inside the range shows.
    QCOMPARE(QString::fromStdString(importDays(m_db, m_dir.path(), m_june1 + 4, m_june1 + 4, 9)), QString());
    GraphService later(ServiceSettings{m_db, 0});
    QVERIFY(later.answer(queries[2]).content->body != before[2]);
}

QTEST_MAIN(TestGraphService)
#include "tst_graphservice.moc"
