// The rule for a site's name: every way a list or a query spells a site,
// to the one name it is stored under, or to the reason it is refused.

#include "domain.h"
#include "sitename.h"

#include <QTest>

using namespace graphd;

// Declaring SiteNameFault as a metatype is what lets it serve as a QTest column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(graphd::SiteNameFault)

class TestSiteName : public QObject
{
    Q_OBJECT

private slots:
    void storedName_data();
    void storedName();
    void storedFormIsAFixedPoint();
    void shownName_data();
    void shownName();
};

namespace {

// Builds one label of `bytes` copies of `letter`; the rows use it to probe the 63-byte label
// limit.
QByteArray label(char letter, int bytes)
{
    return QByteArray(bytes, letter);
}

// Four labels joined by dots, the last `lastBytes` long: 63+1+63+1+63+1+lastBytes bytes in all.
QByteArray nameOfBytes(int lastBytes)
{
    return label('a', 63) + '.' + label('b', 63) + '.' + label('c', 63) + '.' + label('d', lastBytes);
}

} // namespace

// Each row gives the typed bytes, the stored name and the expected fault; refused rows carry an
// empty stored name, which is never compared.
void TestSiteName::storedName_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("stored"); // when the fault is None
    QTest::addColumn<SiteNameFault>("fault");
    using F = SiteNameFault;

    // Scheme, user info, port, path, query, fragment and case.
    QTest::newRow("plain") << QByteArray("example.com") << QByteArray("example.com") << F::None;
    QTest::newRow("upper case") << QByteArray("EXAMPLE.Com") << QByteArray("example.com") << F::None;
    QTest::newRow("blanks around") << QByteArray(" \texample.com ") << QByteArray("example.com") << F::None;
    QTest::newRow("origin with port") << QByteArray("https://www.x.com.br:443/") << QByteArray("x.com.br") << F::None;
    QTest::newRow("the same site bare") << QByteArray("x.com.br") << QByteArray("x.com.br") << F::None;
    // User info before "@" is set aside along with the port, path, query and fragment.
    QTest::newRow("everything set aside")
        << QByteArray("HTTP://user:pw@WWW.Example.com:8080/a/b?q=1#top") << QByteArray("example.com") << F::None;
    QTest::newRow("path") << QByteArray("https://example.com/path/") << QByteArray("example.com") << F::None;
    QTest::newRow("path without scheme") << QByteArray("example.com/path") << QByteArray("example.com") << F::None;
    QTest::newRow("query") << QByteArray("example.com?x=1") << QByteArray("example.com") << F::None;
    QTest::newRow("fragment") << QByteArray("example.com#top") << QByteArray("example.com") << F::None;
    // Unlike normalizeDomain, which drops any scheme, the stored name accepts only http and https
    // (in any case) and refuses every other scheme with NotWebScheme.
    QTest::newRow("other scheme") << QByteArray("svn+ssh://code.example.org") << QByteArray() << F::NotWebScheme;
    QTest::newRow("app scheme") << QByteArray("android-app://com.example.app") << QByteArray() << F::NotWebScheme;
    QTest::newRow("web scheme in capitals") << QByteArray("HTTPS://x.example") << QByteArray("x.example") << F::None;
    // Trailing dots.
    QTest::newRow("trailing dot") << QByteArray("x.example.") << QByteArray("x.example") << F::None;
    // One trailing dot is dropped even when a port follows it; a second one leaves an empty label.
    QTest::newRow("trailing dot before port")
        << QByteArray("https://x.example.:443/") << QByteArray("x.example") << F::None;
    QTest::newRow("two trailing dots") << QByteArray("x.example..") << QByteArray() << F::EmptyLabel;
    // International names: Unicode and ACE, with and without ports, one name.
    QTest::newRow("Unicode origin with port")
        << QByteArray("https://www.k\xc3\xb6ln.de:443/") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("Unicode") << QByteArray("k\xc3\xb6ln.de") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("Unicode upper case") << QByteArray("K\xc3\x96LN.DE") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("ACE") << QByteArray("xn--kln-sna.de") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("ACE upper case with port")
        << QByteArray("XN--KLN-SNA.DE:8080") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("Unicode with trailing dot")
        << QByteArray("k\xc3\xb6ln.de.") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80.com") << QByteArray() << F::NotInternational;
    // An ACE label is refused with NotInternational when it does not stand for an acceptable
    // Unicode label, as in this row and the next two.
    QTest::newRow("emoji in ACE") << QByteArray("xn--ls8h.la") << QByteArray() << F::NotInternational;
    QTest::newRow("ACE of no Unicode label") << QByteArray("xn--zz.com") << QByteArray() << F::NotInternational;
    QTest::newRow("ACE of one letter") << QByteArray("xn--a.com") << QByteArray() << F::NotInternational;
    QTest::newRow("ACE in a subdomain") << QByteArray("xn--kln-sna.xn--p1ai") << QByteArray("xn--kln-sna.xn--p1ai")
                                        << F::None;
    QTest::newRow("ACE beside Unicode") << QByteArray("k\xc3\xb6ln.xn--zz.de") << QByteArray() << F::NotInternational;
    // In a name that is being read as international, a label with hyphens in its third and fourth
    // places is refused, whereas the plain ASCII name "a--b.com" is accepted.
    QTest::newRow("Unicode label with -- at 3")
        << QByteArray("ab--c.k\xc3\xb6ln.de") << QByteArray() << F::NotInternational;
    // The literal is split so that the "d" is not read as a further hex digit of the escape before
    // it.
    QTest::newRow("not UTF-8") << QByteArray("b\xe9"
                                             "d.example")
                               << QByteArray() << F::NotUtf8;
    // "www." goes only when what remains is not a public suffix.
    QTest::newRow("www") << QByteArray("www.example.com") << QByteArray("example.com") << F::None;
    QTest::newRow("www before a suffix") << QByteArray("www.com") << QByteArray("www.com") << F::None;
    QTest::newRow("www before a two-label suffix") << QByteArray("www.co.uk") << QByteArray("www.co.uk") << F::None;
    QTest::newRow("www before a private suffix")
        << QByteArray("www.github.io") << QByteArray("www.github.io") << F::None;
    QTest::newRow("www before a name under a suffix")
        << QByteArray("www.x.com.br") << QByteArray("x.com.br") << F::None;
    QTest::newRow("www before a Unicode suffix")
        << QByteArray("www.\xd1\x80\xd1\x84") << QByteArray("www.xn--p1ai") << F::None;
    QTest::newRow("every leading www") << QByteArray("www.www.example.com") << QByteArray("example.com") << F::None;
    QTest::newRow("three www") << QByteArray("WWW.www.Www.test.org") << QByteArray("test.org") << F::None;
    QTest::newRow("www until a suffix") << QByteArray("www.www.com") << QByteArray("www.com") << F::None;
    QTest::newRow("www under www kept before a suffix")
        << QByteArray("www.www.co.uk") << QByteArray("www.co.uk") << F::None;
    QTest::newRow("www mapped from a full stop")
        << QByteArray("www\xe3\x80\x82k\xc3\xb6ln.de") << QByteArray("xn--kln-sna.de") << F::None;
    QTest::newRow("www in full-width letters")
        << QByteArray("\xef\xbd\x97\xef\xbd\x97\xef\xbd\x97.example.com") << QByteArray("example.com") << F::None;
    QTest::newRow("www inside kept") << QByteArray("shop.www.example.com") << QByteArray("shop.www.example.com")
                                     << F::None;
    QTest::newRow("www without dot kept") << QByteArray("wwwexample.com") << QByteArray("wwwexample.com") << F::None;
    QTest::newRow("www and a dot alone") << QByteArray("www.") << QByteArray() << F::Empty;
    QTest::newRow("www alone is a name") << QByteArray("www") << QByteArray("www") << F::None;
    // The check.
    QTest::newRow("underscores") << QByteArray("_dmarc.mail_1.example.com") << QByteArray("_dmarc.mail_1.example.com")
                                 << F::None;
    QTest::newRow("wildcard") << QByteArray("*.wild.example") << QByteArray() << F::BadCharacter;
    QTest::newRow("hyphens at both ends") << QByteArray("-bad-.com") << QByteArray() << F::HyphenAtLabelEnd;
    QTest::newRow("hyphen at the end") << QByteArray("bad-.com") << QByteArray() << F::HyphenAtLabelEnd;
    QTest::newRow("hyphens inside") << QByteArray("a--b.com") << QByteArray("a--b.com") << F::None;
    QTest::newRow("quote") << QByteArray("x\"y.example") << QByteArray() << F::BadCharacter;
    QTest::newRow("space inside") << QByteArray("a b.com") << QByteArray() << F::BadCharacter;
    // A colon counts as a port only when digits follow it, and a scheme only when "://" follows a
    // word that starts with a letter; otherwise the colon is a BadCharacter.
    QTest::newRow("colon not a port") << QByteArray("http:example.com") << QByteArray() << F::BadCharacter;
    QTest::newRow("empty port") << QByteArray("example.com:") << QByteArray() << F::BadCharacter;
    QTest::newRow("digit-led word is no scheme") << QByteArray("1http://x.com") << QByteArray() << F::BadCharacter;
    QTest::newRow("SQL") << QByteArray("x'); DROP TABLE ranks;--") << QByteArray() << F::BadCharacter;
    QTest::newRow("two dots") << QByteArray("a..b.example") << QByteArray() << F::EmptyLabel;
    QTest::newRow("dot first") << QByteArray(".a.example") << QByteArray() << F::EmptyLabel;
    // Labels may hold up to 63 bytes; at 64 bytes the name is refused with LabelTooLong.
    QTest::newRow("label of 63 bytes") << label('x', 63) + ".com" << label('x', 63) + ".com" << F::None;
    QTest::newRow("label of 64 bytes") << label('x', 64) + ".com" << QByteArray() << F::LabelTooLong;
    QTest::newRow("label of 300 letters") << label('x', 300) + ".example" << QByteArray() << F::LabelTooLong;
    QTest::newRow("name of 253 bytes") << nameOfBytes(61) << nameOfBytes(61) << F::None;
    QTest::newRow("name of 253 bytes and a trailing dot") << nameOfBytes(61) + '.' << nameOfBytes(61) << F::None;
    QTest::newRow("name of 254 bytes") << nameOfBytes(62) << QByteArray() << F::NameTooLong;
    QTest::newRow("www and 253 bytes") << "www." + nameOfBytes(61) << nameOfBytes(61) << F::None;
    QTest::newRow("empty") << QByteArray("") << QByteArray() << F::Empty;
    // Top-level labels of digits are addresses or typos, not names.
    QTest::newRow("digits top label") << QByteArray("example.123") << QByteArray() << F::NumericTopLabel;
    QTest::newRow("digits alone") << QByteArray("123") << QByteArray() << F::NumericTopLabel;
    QTest::newRow("an address") << QByteArray("http://192.168.0.1:80/") << QByteArray() << F::NumericTopLabel;
    QTest::newRow("digits inside kept") << QByteArray("123.example.c0m") << QByteArray("123.example.c0m") << F::None;
    // A NUL byte is refused wherever it stands, even where the rest would be set aside.
    QTest::newRow("NUL in the name") << QByteArray("exa\0mple.com", 12) << QByteArray() << F::NulByte;
    // The NUL is refused even though it sits in a path that would otherwise be set aside.
    QTest::newRow("NUL in the path") << QByteArray("example.com/\0", 13) << QByteArray() << F::NulByte;
    QTest::newRow("NUL after Unicode") << QByteArray("k\xc3\xb6ln.de\0evil", 13) << QByteArray() << F::NulByte;
    QTest::newRow("only blanks") << QByteArray("   ") << QByteArray() << F::Empty;
    QTest::newRow("only a scheme") << QByteArray("https://") << QByteArray() << F::Empty;
    // A port with no host before it gives Empty, not BadCharacter.
    QTest::newRow("only a port") << QByteArray(":443") << QByteArray() << F::Empty;
}

// For an accepted row, three things must hold: the stored name, the same name from the query
// side's aceDomain(normalizeDomain(...)), and a second pass of the rule over that name.
void TestSiteName::storedName()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, stored);
    QFETCH(SiteNameFault, fault);
    const std::string text = typed.toStdString();

    std::string name;
    const SiteNameFault got = storedSiteNameInto(text, name);
    // On a mismatch, the failure message names the fault that came back.
    QVERIFY2(got == fault, describe(got));
    // A refused row ends here, because its stored column holds nothing to compare.
    if (fault != SiteNameFault::None)
        return;
    QCOMPARE(QByteArray::fromStdString(name), stored);
    // The query side takes the same steps: what it looks up is what is stored.
    QCOMPARE(QByteArray::fromStdString(aceDomain(normalizeDomain(text))), stored);
    // And the stored name is a fixed point of the rule.
    std::string again;
    QCOMPARE(storedSiteNameInto(name, again), SiteNameFault::None);
    QCOMPARE(again, name);
}

// For every spelling, refused or not: the stored form of the stored form is
// the stored form, and so is the form the query side looks up. The
// spellings are every prefix, body and ending below put together.
void TestSiteName::storedFormIsAFixedPoint()
{
    // The 10 prefixes, 20 bodies and 6 endings below make 1200 spellings, and each of them goes
    // through the rule.
    const std::vector<std::string> prefixes = {
        "",    "www.",  "WWW.www.",           "www.www.www.", "https://", "http://www.", "https://www.www.",
        " \t", "user@", "HTTP://user:pw@www."};
    const std::vector<std::string> bodies = {"example.com",
                                             "com",
                                             "co.uk",
                                             "github.io",
                                             "x.com.br",
                                             "www",
                                             "www.com",
                                             "k\xc3\xb6ln.de",
                                             "xn--kln-sna.de",
                                             "XN--KLN-SNA.DE",
                                             "\xd1\x80\xd1\x84",
                                             "www\xe3\x80\x82"
                                             "example.com",
                                             "a_b.example",
                                             "\xef\xbd\x97\xef\xbd\x97\xef\xbd\x97.test.org",
                                             "xn--ls8h.la",
                                             "example.123",
                                             "",
                                             "a..b",
                                             "-a.com",
                                             "www.xn--p1ai"};
    const std::vector<std::string> endings = {"", ".", ":443", "/path?q#f", ".:8080/", " "};
    int stored = 0;
    for (const std::string &prefix : prefixes)
        for (const std::string &body : bodies)
            for (const std::string &ending : endings) {
                const std::string typed = prefix + body + ending;
                std::string name;
                // Refused spellings are skipped, and only accepted ones are counted and checked.
                if (storedSiteNameInto(typed, name) != SiteNameFault::None)
                    continue;
                ++stored;
                std::string again;
                const SiteNameFault fault = storedSiteNameInto(name, again);
                QVERIFY2(fault == SiteNameFault::None && again == name,
                         qPrintable(QString::fromStdString(typed + " -> " + name + " -> " + again)));
                // For each accepted spelling, the query side must look up exactly the name that
                // was stored.
                QCOMPARE(QString::fromStdString(aceDomain(normalizeDomain(typed))), QString::fromStdString(name));
            }
    // A change that refused almost all of the 1200 spellings would fail here, rather than leave
    // the loop with nothing checked.
    QVERIFY(stored > 300); // most spellings are names: the property was checked, not skipped
}

// The form a query's name is shown in: international names stay as typed.
void TestSiteName::shownName_data()
{
    // Shown names go through normalizeDomain alone, so Unicode stays Unicode and nothing is
    // refused.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "google.com"
                           << "google.com";
    QTest::newRow("upper case") << "GoOgLe.CoM"
                                << "google.com";
    QTest::newRow("spaces and tabs") << " \t yahoo.com \t"
                                     << "yahoo.com";
    QTest::newRow("http") << "http://msn.com"
                          << "msn.com";
    QTest::newRow("https upper") << "HTTPS://msn.com"
                                 << "msn.com";
    QTest::newRow("WWW upper") << "WWW.Baidu.com"
                               << "baidu.com";
    QTest::newRow("trailing slash") << "example.com/"
                                    << "example.com";
    QTest::newRow("everything") << "  HTTPS://www.Example.COM/  "
                                << "example.com";
    QTest::newRow("no scheme without ://") << "http:example.com"
                                           << "http:example.com";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only a scheme") << "https://"
                                   << "";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("Bücher.de") << QString::fromUtf8("bücher.de");
    QTest::newRow("Unicode origin") << QString::fromUtf8("https://www.köln.de:443/") << QString::fromUtf8("köln.de");
    // A name that storedSiteNameInto refuses as a BadCharacter is still trimmed and lowered here.
    QTest::newRow("refused names come back normalised") << "HTTPS://*.Wild.example/"
                                                        << "*.wild.example";
}

void TestSiteName::shownName()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(normalizeDomain(typed.toStdString())), expected);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication for the run, where the other test files use the
// appless main.
QTEST_GUILESS_MAIN(TestSiteName)
#include "tst_sitename.moc"
