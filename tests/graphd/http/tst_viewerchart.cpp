// The viewer's own requests, as it composes them (always r=, never format=),
// answered byte for byte as pinned here: the picture's digest and the
// headers a cache and the viewer go by. The sample store is made from a fixed
// seed, so its charts are the same on every run. A change to the drawing
// changes these pins together with the service's drawing edition (its tags),
// and nothing else may.

#include "httpdate.h"
#include "rawconnection.h"
#include "servicefixture.h"
#include "storereader.h"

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

    QTest::newRow("default address") << "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"
                                     << "\"e55af5d48a40953e-56c3a4d79abe6d02\""
                                     << "97b3d6ca58d667ab24d81ac67b8de5fa6a5121b71a53a7c53d43e0eed6ac5d34";
    QTest::newRow("years, one domain") << "/graph?w=800&h=600&r=5y&y=r&u=google.com"
                                       << "\"c8287fb1f2142f8d-56c3a4d79abe6d02\""
                                       << "4afc4f3105a7aeb765078ea39daae7e57b99fa8455b397bf799bc1272feadcb3";
    QTest::newRow("thumbnail, a domain without data")
        << "/graph?w=200&h=150&r=1m&y=r&u=google.com&u=nothing-here.example"
        << "\"452c29d339601bc1-56c3a4d79abe6d02\""
        << "9fd24f9a76920dc45c9ebc6aeb8b37a47e071bd646435879b09ae049706316af";
    QTest::newRow("domain line typed with a scheme and spaces")
        << "/graph?w=1024&h=300&r=20y&y=r&u=%20HTTP://www.Yahoo.com/%20"
        << "\"9fa9362c2ff262e9-56c3a4d79abe6d02\""
        << "6c19b489f0ecd11c7f87abd51ce21d381b9d0b17b5c815ed2a1e302f13ead9ea";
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
    const auto changed = graphd::StoreReader::open(m_fixture->storePath()).contentChangedAt();
    QVERIFY(changed);
    QCOMPARE(answer.header("Last-Modified"), graphd::httpDate(static_cast<std::time_t>(*changed)));
    QCOMPARE(answer.header("Cache-Control"), std::string("public, max-age=3600"));
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(answer.body), QCryptographicHash::Sha256).toHex();
    QCOMPARE(QString::fromStdString(answer.header("ETag")) + " " + QString::fromLatin1(digest), etag + " " + sha256);
}

QTEST_MAIN(TestViewerChart)
#include "tst_viewerchart.moc"
