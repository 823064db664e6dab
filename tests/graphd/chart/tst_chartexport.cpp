// The data behind a chart as CSV and JSON, read from a real store filled by
// the import command from list files.

#include "chartdata.h"
#include "chartexport.h"
#include "day.h"
#include "graphrequest.h"
#include "importcommand.h"
#include "store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using namespace graphd;

class TestChartExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void csvOfImportedLists();
    void jsonOfImportedLists();
    void awkwardNamesStayInTheirFields();

private:
    ChartData chartFor(const std::string &query);
    QTemporaryDir m_dir;
    std::string m_db;
};

void TestChartExport::initTestCase()
{
    m_db = m_dir.filePath("ranks.db").toStdString();
    const std::vector<std::pair<const char *, QByteArray>> lists = {
        {"2024-02-28", "1,google.com\n2,example.org\n"},
        {"2024-02-29", "rank,domain\n1,google.com\n3,b\xc3\xbc" "cher.de\n"}, // example.org missing: a gap
        {"2024-03-01", "1,google.com\n2,example.org\n4,xn--bcher-kva.de\n"},
    };
    std::vector<std::string> args = {"--db", m_db};
    for (const auto &[iso, content] : lists) {
        const QString path = m_dir.filePath(QString("list-%1.csv").arg(iso));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        args.push_back(path.toStdString());
    }
    std::ostringstream out, err;
    QCOMPARE(runImportCommand(args, out, err), 0);
}

ChartData TestChartExport::chartFor(const std::string &query)
{
    Store store = Store::openForReading(m_db);
    return loadChartData(store, std::get<GraphRequest>(parseGraphQuery(query)));
}

void TestChartExport::csvOfImportedLists()
{
    const ChartData data = chartFor("w=640&h=480&r=1m&format=csv&u=example.org&u=bücher.de&u=missing.example&u=google.com");
    QCOMPARE(QString::fromStdString(chartDataCsv(data)),
             QString::fromUtf8("day,domain,rank\n"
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
    QCOMPARE(root["firstDay"].toString(), QString("2024-02-02"));
    QCOMPARE(root["lastDay"].toString(), QString("2024-03-01"));
    QCOMPARE(root["sample"].toBool(true), false);
    const QJsonArray series = root["series"].toArray();
    QCOMPARE(series.size(), 2);
    QCOMPARE(series[0]["domain"].toString(), QString("example.org"));
    QCOMPARE(series[0]["held"].toBool(), true);
    const QJsonArray ranks = series[0]["ranks"].toArray();
    QCOMPARE(ranks.size(), 2);
    QCOMPARE(ranks[0]["day"].toString(), QString("2024-02-28"));
    QCOMPARE(ranks[0]["rank"].toInt(), 2);
    QCOMPARE(ranks[1]["day"].toString(), QString("2024-03-01"));
    QCOMPARE(series[1]["domain"].toString(), QString("missing.example"));
    QCOMPARE(series[1]["held"].toBool(true), false);
    QCOMPARE(series[1]["ranks"].toArray().size(), 0);
}

void TestChartExport::awkwardNamesStayInTheirFields()
{
    ChartData data;
    data.firstDay = data.lastDay = *parseIsoDay("2024-03-01");
    DomainSeries series;
    series.label = "a,\"b\"\n\x01";
    series.points = {{data.firstDay, 5}};
    data.series.push_back(series);
    QCOMPARE(chartDataCsv(data), std::string("day,domain,rank\n2024-03-01,\"a,\"\"b\"\"\n\x01\",5\n"));
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(chartDataJson(data)));
    QVERIFY(document.isObject());
    QCOMPARE(document["series"][0]["domain"].toString().toStdString(), series.label);
}

QTEST_GUILESS_MAIN(TestChartExport)
#include "tst_chartexport.moc"
