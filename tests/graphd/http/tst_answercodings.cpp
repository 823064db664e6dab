// Answers in the coding the client accepts, over the real server: SVG, CSV,
// JSON and the page gzip-coded when asked, with Vary and a tag per coding, a
// 304 only for the coding's own tag, PNG and PDF always as they are; drawn
// (a miss) and from the cache (a hit) alike.

#include "gzipcoding.h"
#include "rawconnection.h"
#include "servicefixture.h"

#include <QTest>

#include <zlib.h>

namespace {

// The chart that the tests add &format=... to; without a format it is drawn as PNG.
const std::string kChart = "/graph?w=640&h=480&r=2y&y=r&u=google.com&u=yahoo.com&u=msn.com";

// Sends one request with Connection: close on a fresh connection and returns the first answer, or
// a default RawAnswer when none could be split out. For HEAD, splitAnswers is told that no body
// follows the head.
RawAnswer ask(int port, const std::string &method, const std::string &target, const std::string &headers)
{
    const auto answers = splitAnswers(
        rawExchange(port, method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "Connection: close\r\n\r\n"),
        method != "HEAD");
    return answers.empty() ? RawAnswer{} : answers.front();
}

// Inserts -gzip before the closing quote, so "abc" becomes "abc-gzip". The tag must be non-empty
// and end in a quote.
std::string withGzipSuffix(const std::string &tag)
{
    return tag.substr(0, tag.size() - 1) + "-gzip\"";
}

} // namespace

// One fixture serves every row, so a row may be answered from what earlier rows cached.
class TestAnswerCodings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void codingFollowsAcceptEncoding_data();
    void codingFollowsAcceptEncoding();
    void notModifiedOnlyForTheCodingsOwnTag_data();
    void notModifiedOnlyForTheCodingsOwnTag();
    void headGivesTheCodedLength();

private:
    std::unique_ptr<ServiceFixture> m_fixture;
};

void TestAnswerCodings::initTestCase()
{
    m_fixture = std::make_unique<ServiceFixture>();
    QVERIFY2(m_fixture->ok(), m_fixture->error().c_str());
}

void TestAnswerCodings::codingFollowsAcceptEncoding_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("acceptEncoding"); // empty: no such header
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<bool>("varies");
    // The formats the server gzip-codes when asked, each with five Accept-Encoding rows. gzip;q=0
    // refuses gzip, while identity;q=0 together with gzip still gets gzip.
    const std::vector<std::pair<const char *, std::string>> compressible = {{"svg", kChart + "&format=svg"},
                                                                            {"csv", kChart + "&format=csv"},
                                                                            {"json", kChart + "&format=json"},
                                                                            {"page", "/"}};
    for (const auto &[name, target] : compressible) {
        const QString t = QString::fromStdString(target);
        QTest::addRow("%s, no Accept-Encoding", name) << t << "" << false << true;
        QTest::addRow("%s, gzip", name) << t << "gzip, deflate, br" << true << true;
        QTest::addRow("%s, gzip;q=0", name) << t << "gzip;q=0" << false << true;
        QTest::addRow("%s, identity", name) << t << "identity" << false << true;
        QTest::addRow("%s, identity;q=0 and gzip", name) << t << "identity;q=0, gzip" << true << true;
    }
    // PNG and PDF go out uncoded and without Vary, even when gzip is asked.
    for (const char *format : {"png", "pdf"})
        QTest::addRow("%s, gzip asked: sent as it is", format)
            << QString::fromStdString(kChart + "&format=" + format) << "gzip" << false << false;
    // This target names no domain and is refused; its CSV problem goes out uncoded and without
    // Vary.
    QTest::newRow("a problem, gzip asked: sent as it is")
        << QString::fromStdString("/graph?w=640&h=480&r=2y&format=csv") << "gzip" << false << false;
}

// Each case twice: the first may draw, the second comes from the cache.
void TestAnswerCodings::codingFollowsAcceptEncoding()
{
    QFETCH(QString, target);
    QFETCH(QString, acceptEncoding);
    QFETCH(bool, gzip);
    QFETCH(bool, varies);
    const std::string headers =
        acceptEncoding.isEmpty() ? std::string() : "Accept-Encoding: " + acceptEncoding.toStdString() + "\r\n";
    // The uncoded answer is the reference: each coded answer must match its status, its ETag (plus
    // the suffix) and, once unzipped, its body.
    const RawAnswer plain = ask(m_fixture->port(), "GET", target.toStdString(), "");
    QVERIFY(plain.status == 200 || plain.status == 400);
    for (int round = 0; round < 2; ++round) {
        const RawAnswer answer = ask(m_fixture->port(), "GET", target.toStdString(), headers);
        QCOMPARE(answer.status, plain.status);
        QCOMPARE(QString::fromStdString(answer.header("Content-Encoding")), gzip ? QString("gzip") : QString());
        QCOMPARE(QString::fromStdString(answer.header("Vary")), varies ? QString("Accept-Encoding") : QString());
        const std::string identityTag = plain.header("ETag");
        // Each coding has its own tag: the gzip answer's tag is the identity tag with -gzip added.
        QCOMPARE(answer.header("ETag"), gzip ? withGzipSuffix(identityTag) : identityTag);
        if (gzip) {
            // gzip must shrink the body below a third of its size; for example, a 30000-byte SVG
            // must code to fewer than 10000 bytes.
            QVERIFY(answer.body.size() * 3 < plain.body.size());
            QVERIFY(gunzipped(answer.body) == plain.body);
        } else {
            QVERIFY(answer.body == plain.body);
        }
        // The cache is checked only on the second round and only for 200 /graph answers; the home
        // page and problems are not.
        if (round == 1 && target.startsWith("/graph") && plain.status == 200)
            QCOMPARE(QString::fromStdString(answer.header("X-Sitegauge-Cache")), QString("hit"));
    }
}

// For the SVG chart and the home page, a 304 comes only when the held tag is the tag of the coding
// that would be sent; the other coding's tag gets 200.
void TestAnswerCodings::notModifiedOnlyForTheCodingsOwnTag_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("gzipTag");   // the client holds the gzip coding's tag, else the identity one
    QTest::addColumn<bool>("gzipAsked"); // Accept-Encoding: gzip, else none
    QTest::addColumn<int>("status");
    for (const std::string &target : {kChart + "&format=svg", std::string("/")}) {
        const QString t = QString::fromStdString(target);
        const char *name = target == "/" ? "page" : "svg";
        QTest::addRow("%s: gzip tag, gzip asked", name) << t << true << true << 304;
        QTest::addRow("%s: identity tag, none asked", name) << t << false << false << 304;
        QTest::addRow("%s: gzip tag, none asked", name) << t << true << false << 200;
        QTest::addRow("%s: identity tag, gzip asked", name) << t << false << true << 200;
    }
}

void TestAnswerCodings::notModifiedOnlyForTheCodingsOwnTag()
{
    QFETCH(QString, target);
    QFETCH(bool, gzipTag);
    QFETCH(bool, gzipAsked);
    QFETCH(int, status);
    // The identity tag comes from an uncoded GET, and the size check makes sure it has something
    // between its quotes before withGzipSuffix edits it.
    const std::string identityTag = ask(m_fixture->port(), "GET", target.toStdString(), "").header("ETag");
    QVERIFY(identityTag.size() > 2);
    const std::string held = gzipTag ? withGzipSuffix(identityTag) : identityTag;
    const std::string accept = gzipAsked ? "Accept-Encoding: gzip\r\n" : "";
    const RawAnswer answer =
        ask(m_fixture->port(), "GET", target.toStdString(), accept + "If-None-Match: " + held + "\r\n");
    QCOMPARE(answer.status, status);
    // The tag sent back follows Accept-Encoding, not the tag the client held, and Vary appears on
    // both 304 and 200.
    QCOMPARE(answer.header("ETag"), gzipAsked ? withGzipSuffix(identityTag) : identityTag);
    QCOMPARE(QString::fromStdString(answer.header("Vary")), QString("Accept-Encoding"));
    if (status == 304)
        QVERIFY(answer.body.empty());
}

// HEAD has no body, so its Content-Length and ETag are compared with those of a coded GET of the
// same JSON chart.
void TestAnswerCodings::headGivesTheCodedLength()
{
    const std::string target = kChart + "&format=json";
    const RawAnswer coded = ask(m_fixture->port(), "GET", target, "Accept-Encoding: gzip\r\n");
    const RawAnswer head = ask(m_fixture->port(), "HEAD", target, "Accept-Encoding: gzip\r\n");
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Encoding"), std::string("gzip"));
    QCOMPARE(head.header("Content-Length"), std::to_string(coded.body.size()));
    QCOMPARE(head.header("ETag"), coded.header("ETag"));
}

QTEST_MAIN(TestAnswerCodings)
#include "tst_answercodings.moc"
