// Each format of a chart over the real server: its content type, its own
// tag (and a 304 for it), and a problem told in the format that was asked.

#include "rawconnection.h"
#include "servicefixture.h"

#include <QTest>

#include <set>

namespace {

// One GET with Connection: close, plus any extra header lines, each ending in CR LF; gives the
// first answer, or a default one when none could be split out.
RawAnswer getOnce(int port, const std::string &target, const std::string &extraHeaders = {})
{
    const auto answers = splitAnswers(
        rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "Connection: close\r\n\r\n"));
    return answers.empty() ? RawAnswer{} : answers.front();
}

} // namespace

class TestChartFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachFormatHasItsTypeAndTag_data();
    void eachFormatHasItsTypeAndTag();
    void problemsComeInTheFormatAsked_data();
    void problemsComeInTheFormatAsked();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    // Collects the tags of eachFormatHasItsTypeAndTag across its rows, so a tag repeated by a
    // later format fails that row.
    std::set<std::string> m_tags;
};

void TestChartFormats::initTestCase()
{
    m_fixture = std::make_unique<ServiceFixture>();
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestChartFormats::eachFormatHasItsTypeAndTag_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("contentType");
    // starts is the prefix each body must begin with: the format's signature bytes, or for CSV and
    // JSON the exact opening text.
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("png") << "png"
                         << "image/png" << QByteArray("\x89PNG");
    QTest::newRow("svg") << "svg"
                         << "image/svg+xml" << QByteArray("<?xml");
    QTest::newRow("pdf") << "pdf"
                         << "application/pdf" << QByteArray("%PDF-");
    QTest::newRow("csv") << "csv"
                         << "text/csv; charset=utf-8"
                         << QByteArray("# sample data: made-up ranks, not imported lists\nday,domain,rank\n");
    QTest::newRow("json") << "json"
                          << "application/json" << QByteArray("{\"firstDay\":\"2024-01-01\"");
}

void TestChartFormats::eachFormatHasItsTypeAndTag()
{
    QFETCH(QString, format);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, starts);
    // Every row asks for the same chart, differing only in format, so distinct tags show that the
    // format is part of the tag.
    const std::string target =
        "/graph?w=400&h=300&from=2024-01-01&until=2024-06-30&u=google.com&u=yahoo.com&format=" + format.toStdString();
    const RawAnswer answer = getOnce(m_fixture->port(), target);
    QCOMPARE(answer.status, 200);
    QCOMPARE(QString::fromStdString(answer.header("Content-Type")), contentType);
    QVERIFY(QByteArray::fromStdString(answer.body).startsWith(starts));
    const std::string tag = answer.header("ETag");
    QVERIFY(!tag.empty());
    QVERIFY2(m_tags.insert(tag).second, "two formats share a tag");
    // Sending back the tag just received must give 304.
    const RawAnswer again = getOnce(m_fixture->port(), target, "If-None-Match: " + tag + "\r\n");
    QCOMPARE(again.status, 304);
}

void TestChartFormats::problemsComeInTheFormatAsked_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("starts");
    // Each target breaks a rule of the query; the CSV and JSON rows also fix the exact problem
    // text.
    QTest::newRow("svg") << "/graph?w=400&h=300&from=2024-06-02&until=2024-06-01&u=a.com&format=svg"
                         << "image/svg+xml" << QByteArray("<?xml");
    QTest::newRow("pdf") << "/graph?w=400&h=300&r=1q&u=a.com&format=pdf"
                         << "application/pdf" << QByteArray("%PDF-");
    QTest::newRow("csv") << "/graph?w=400&h=300&from=2024-02-30&u=a.com&format=csv"
                         << "text/csv; charset=utf-8"
                         << QByteArray("problem\n\"from must be a date as YYYY-MM-DD, not '2024-02-30'\"\n");
    QTest::newRow("json") << "/graph?h=300&r=1m&u=a.com&format=json"
                          << "application/json" << QByteArray("{\"status\":400,\"problem\":\"width (w) is missing\"}");
    // A problem with no format asked comes as a PNG picture.
    QTest::newRow("no format") << "/graph?w=400&h=300&r=1m"
                               << "image/png" << QByteArray("\x89PNG");
}

void TestChartFormats::problemsComeInTheFormatAsked()
{
    QFETCH(QString, target);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, starts);
    const RawAnswer answer = getOnce(m_fixture->port(), target.toStdString());
    // Every problem is a 400 in the asked format's content type, without an ETag.
    QCOMPARE(answer.status, 400);
    QCOMPARE(QString::fromStdString(answer.header("Content-Type")), contentType);
    // On failure, the first 80 bytes of the body are shown.
    QVERIFY2(QByteArray::fromStdString(answer.body).startsWith(starts), answer.body.substr(0, 80).c_str());
    QVERIFY(answer.header("ETag").empty());
}

QTEST_MAIN(TestChartFormats)
#include "tst_chartformats.moc"
