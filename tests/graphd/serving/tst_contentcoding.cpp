// Content-coding negotiation read from Accept-Encoding values, the gzip
// coding read back by zlib, and each coding's ETag.

#include "contentcoding.h"
#include "gzipcoding.h"

#include <QTest>

using namespace graphd;

class TestContentCoding : public QObject
{
    Q_OBJECT

private slots:
    void negotiation_data();
    void negotiation();
    void gzipReadsBackAsTheBody_data();
    void gzipReadsBackAsTheBody();
    void etagPerCoding();
    void compressibleTypes();
};

// Each row pairs an Accept-Encoding value with whether gzip is chosen; identity has an implied
// weight of 1 unless named, and gzip wins only at a weight at least identity's, so "gzip;q=0.5,
// identity" keeps identity while "identity;q=0.5" makes the tie go to gzip.
void TestContentCoding::negotiation_data()
{
    QTest::addColumn<QString>("acceptEncoding");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("absent") << "" << false;
    QTest::newRow("gzip") << "gzip" << true;
    QTest::newRow("a browser's list") << "gzip, deflate, br, zstd" << true;
    QTest::newRow("upper case") << "GZIP" << true;
    QTest::newRow("x-gzip") << "x-gzip" << true;
    QTest::newRow("gzip;q=0") << "gzip;q=0" << false;
    QTest::newRow("gzip; q=0.000 with spaces") << "gzip ; q=0.000" << false;
    QTest::newRow("gzip;q=0.001 under identity's implied 1") << "gzip;q=0.001" << false;
    QTest::newRow("gzip;q=0.001, the least weight above none") << "gzip;q=0.001, identity;q=0" << true;
    QTest::newRow("gzip;q=1") << "gzip;Q=1" << true;
    QTest::newRow("gzip weighed under identity") << "gzip;q=0.5, identity" << false;
    QTest::newRow("gzip weighed as identity") << "gzip;q=0.5, identity;q=0.5" << true;
    QTest::newRow("identity only") << "identity" << false;
    QTest::newRow("identity refused, gzip taken") << "identity;q=0, gzip" << true;
    // When every coding is refused, identity is still the answer.
    QTest::newRow("identity and gzip refused: identity anyway") << "identity;q=0, gzip;q=0" << false;
    QTest::newRow("any coding") << "*" << true;
    // The star covers codings not named on their own, so an explicit gzip;q=0 takes gzip out of
    // it.
    QTest::newRow("any but gzip") << "*, gzip;q=0" << false;
    QTest::newRow("nothing at all") << "*;q=0" << false;
    QTest::newRow("deflate only") << "deflate, br" << false;
    // A weight above 1 or not a number drops only that member; in the next row x-gzip still
    // selects gzip.
    QTest::newRow("an unreadable weight drops its entry") << "gzip;q=2" << false;
    QTest::newRow("an unreadable weight, another entry stands") << "gzip;q=x, x-gzip" << true;
    // Coding names match whole tokens, so gzip inside another word is not gzip.
    QTest::newRow("gzip named as part of another word") << "gzipper, agzip" << false;
    QTest::newRow("empty members") << " , ,gzip,," << true;
    // br carries weight 1 but is not offered, so gzip at 0.2 beats identity at 0.1.
    QTest::newRow("two lines joined") << "br, gzip;q=0.2, identity;q=0.1" << true;
}

void TestContentCoding::negotiation()
{
    QFETCH(QString, acceptEncoding);
    QFETCH(bool, gzip);
    // Only whether gzip was picked is compared; any other result counts as not gzip.
    QCOMPARE(negotiateCoding(acceptEncoding.toStdString()) == ContentCoding::Gzip, gzip);
}

void TestContentCoding::gzipReadsBackAsTheBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    // The CSV repeats dates and one domain, so it compresses well; the noise below takes the top
    // byte of each linear congruential step and barely compresses.
    QByteArray csv;
    for (int i = 0; i < 100000; ++i)
        csv += "2024-06-" + QByteArray::number(10 + i % 20) + ",example.com," + QByteArray::number(i * 7919 % 100000) +
               "\n";
    QTest::newRow("a long CSV") << csv;
    QByteArray noise(300000, '\0');
    quint32 state = 1;
    for (char &c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    QTest::newRow("incompressible bytes") << noise;
}

void TestContentCoding::gzipReadsBackAsTheBody()
{
    QFETCH(QByteArray, body);
    const std::string coded = gzipCompressed(body.toStdString());
    // Every output, even for an empty body, begins with the two gzip magic bytes 0x1f 0x8b.
    QCOMPARE(coded.substr(0, 2), std::string("\x1f\x8b"));
    QVERIFY(gunzipped(coded) == body.toStdString());
    // The ratio is checked only for the CSV row, picked out by its size and leading date.
    if (body.size() > 100000 && body.startsWith("2024"))
        QVERIFY2(coded.size() < static_cast<std::size_t>(body.size()) / 5, "a CSV shrinks to less than a fifth");
}

void TestContentCoding::etagPerCoding()
{
    // For gzip the suffix "-gzip" goes inside the closing quote, and a weak W/ prefix stays in
    // front; identity leaves the tag as is, and an empty tag stays empty.
    QCOMPARE(etagOfCoding("\"ab-12\"", ContentCoding::Identity), std::string("\"ab-12\""));
    QCOMPARE(etagOfCoding("\"ab-12\"", ContentCoding::Gzip), std::string("\"ab-12-gzip\""));
    QCOMPARE(etagOfCoding("W/\"ab\"", ContentCoding::Gzip), std::string("W/\"ab-gzip\""));
    QCOMPARE(etagOfCoding("", ContentCoding::Gzip), std::string());
}

void TestContentCoding::compressibleTypes()
{
    // Text-based types count as compressible whatever parameters follow, such as charset; PNG, PDF
    // and icon types do not.
    for (const char *type :
         {"image/svg+xml", "text/csv; charset=utf-8", "application/json", "text/html; charset=utf-8"})
        QVERIFY2(isCompressible(type), type);
    for (const char *type : {"image/png", "application/pdf", "image/vnd.microsoft.icon"})
        QVERIFY2(!isCompressible(type), type);
}

QTEST_APPLESS_MAIN(TestContentCoding)
#include "tst_contentcoding.moc"
