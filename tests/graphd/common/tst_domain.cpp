// The one form every domain name is stored and looked up in.

#include "domain.h"

#include <QTest>

#include <optional>

using namespace graphd;

class TestDomain : public QObject
{
    Q_OBJECT

private slots:
    void normalizeDomain_data();
    void normalizeDomain();
};

void TestDomain::normalizeDomain_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "google.com" << "google.com";
    QTest::newRow("upper case") << "GoOgLe.CoM" << "google.com";
    QTest::newRow("spaces and tabs") << " \t yahoo.com \t" << "yahoo.com";
    QTest::newRow("http") << "http://msn.com" << "msn.com";
    QTest::newRow("https upper") << "HTTPS://msn.com" << "msn.com";
    QTest::newRow("other scheme") << "ftp://files.example.org" << "files.example.org";
    // Any scheme is dropped here, even one that is not a web scheme, and a plus inside the scheme
    // word is allowed.
    QTest::newRow("scheme with plus") << "svn+ssh://code.example.org" << "code.example.org";
    QTest::newRow("www") << "www.baidu.com" << "baidu.com";
    QTest::newRow("WWW upper") << "WWW.Baidu.com" << "baidu.com";
    QTest::newRow("trailing slash") << "example.com/" << "example.com";
    QTest::newRow("everything") << "  HTTPS://www.Example.COM/  " << "example.com";
    QTest::newRow("www inside kept") << "shop.www.example.com" << "shop.www.example.com";
    QTest::newRow("www without dot kept") << "wwwexample.com" << "wwwexample.com";
    QTest::newRow("only the first www") << "www.www.example.com" << "www.example.com";
    QTest::newRow("no scheme without ://") << "http:example.com" << "http:example.com";
    QTest::newRow("digit-led word is no scheme") << "1http://x.com" << "1http://x.com";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only spaces") << "   " << "";
    QTest::newRow("only a scheme") << "https://" << "";
    QTest::newRow("only www and slash") << "www./" << "";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("Bücher.de") << QString::fromUtf8("bücher.de");
    // normalizeDomain refuses nothing: characters that are no part of a name pass through, only
    // lowered.
    QTest::newRow("quote and SQL kept") << "x'); DROP TABLE ranks;--" << "x'); drop table ranks;--";
}

void TestDomain::normalizeDomain()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // The text travels as UTF-8 through toStdString and fromStdString, so the non-ASCII row is
    // compared byte for byte after lowering.
    QCOMPARE(QString::fromStdString(graphd::normalizeDomain(typed.toStdString())), expected);
}

QTEST_APPLESS_MAIN(TestDomain)
#include "tst_domain.moc"
