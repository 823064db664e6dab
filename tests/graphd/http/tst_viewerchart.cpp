// The viewer's own requests, as it composes them (always r=, never format=),
// answered byte for byte as pinned here: the picture's digest and the
// headers a cache and the viewer go by. The sample store is made from a fixed
// seed, so its charts are the same on every run.

#include "rawconnection.h"
#include "servicefixture.h"

#include <QCryptographicHash>
#include <QTest>

class TestViewerChart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewerAddressesAnswerAsPinned_data();
    void viewerAddressesAnswerAsPinned();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
};

void TestViewerChart::initTestCase()
{
    m_fixture = std::make_unique<ServiceFixture>();
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestViewerChart::viewerAddressesAnswerAsPinned_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("etag");
    QTest::addColumn<QString>("sha256");

    QTest::newRow("default address")
        << "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"
        << "\"d4ca1c2522866a31-56c3a4d79abe6d02\""
        << "85a7ee6a22ac128b08f00fee323201465ed4e05102f019e93695c1a1aef290d1";
    QTest::newRow("years, one domain")
        << "/graph?w=800&h=600&r=5y&y=r&u=google.com"
        << "\"6fe472d11e299608-56c3a4d79abe6d02\""
        << "8d590ab41bb5b513113c23fa2fcb7273ec1ad26d6365fcc1682cfbfee8035456";
    QTest::newRow("thumbnail, a domain without data")
        << "/graph?w=200&h=150&r=1m&y=r&u=google.com&u=nothing-here.example"
        << "\"df93d418336c4738-56c3a4d79abe6d02\""
        << "2404e31daf55aa18f2600ca99eba24267bab8aa4a99f2e2287636137d26784ca";
    QTest::newRow("domain line typed with a scheme and spaces")
        << "/graph?w=1024&h=300&r=20y&y=r&u=%20HTTP://www.Yahoo.com/%20"
        << "\"6d0dff1540a5cfb8-56c3a4d79abe6d02\""
        << "e2bc6c08c63c3da667a5cc2c1b3c7571717de44e1b03747fa7450c9a239a6ef9";
}

void TestViewerChart::viewerAddressesAnswerAsPinned()
{
    QFETCH(QString, target);
    QFETCH(QString, etag);
    QFETCH(QString, sha256);

    const std::vector<RawAnswer> answers = splitAnswers(rawExchange(
        m_fixture->port(), "GET " + target.toStdString() + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    QCOMPARE(answers.size(), std::size_t(1));
    const RawAnswer &answer = answers.front();
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Type"), std::string("image/png"));
    QCOMPARE(answer.header("X-Sitegauge-Newest-Day"), std::string(ServiceFixture::kSampleEnd));
    QCOMPARE(answer.header("Last-Modified"), std::string("Sun, 30 Jun 2024 00:00:00 GMT"));
    QCOMPARE(answer.header("Cache-Control"), std::string("public, max-age=3600"));
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(answer.body),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    QCOMPARE(QString::fromStdString(answer.header("ETag")) + " " + QString::fromLatin1(digest), etag + " " + sha256);
}

QTEST_MAIN(TestViewerChart)
#include "tst_viewerchart.moc"
