// What the server receives for an address: only the bytes that cannot stand
// in an HTTP request target are percent-encoded, everything else arrives as
// typed, and each line's escapes are the same whatever the other lines hold.
// Checked on the request line a real server on 127.0.0.1 reads.

#include "downloadrun.h"
#include "requesturl.h"
#include "testhttpserver.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace viewer;

class TestRequestUrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverSeesTarget_data();
    void serverSeesTarget();
    void escapesStayPerLine_data();
    void escapesStayPerLine();
    void keepsSchemeHostAndPort();

private:
    QByteArray targetSeen(const QString &address);

    TestHttpServer m_server;
    QTemporaryDir m_dir;
};

void TestRequestUrl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server.get(
        ".*", [](const httplib::Request &, httplib::Response &response) { response.set_content("ok", "text/plain"); });
}

void TestRequestUrl::serverSeesTarget_data()
{
    QTest::addColumn<QString>("typed");     // what follows "/graph?u=" in the address
    QTest::addColumn<QByteArray>("target"); // what follows "/graph?u=" on the wire

    QTest::newRow("plain domain") << QStringLiteral("example.org") << QByteArray("example.org");
    QTest::newRow("empty value") << QString() << QByteArray();
    QTest::newRow("spaces") << QStringLiteral(" a b  ") << QByteArray("%20a%20b%20%20");
    QTest::newRow("hash does not start a fragment") << QStringLiteral("a#b&u=c") << QByteArray("a%23b&u=c");
    QTest::newRow("plus, ampersand, equals") << QStringLiteral("a+b&c=d") << QByteArray("a+b&c=d");
    QTest::newRow("escapes of reserved characters stay")
        << QStringLiteral("a%26b%3D%2F%25") << QByteArray("a%26b%3D%2F%25");
    // Qt's own normalisation, which it applies to every URL: escapes of
    // unreserved characters are decoded, hex digits made upper case.
    QTest::newRow("escapes normalised by Qt") << QStringLiteral("a%41%7e%2fb") << QByteArray("aA~%2Fb");
    QTest::newRow("percent before other text is made %25") << QStringLiteral("100%") << QByteArray("100%25");
    QTest::newRow("percent before non-hex") << QStringLiteral("%zz%4") << QByteArray("%25zz%254");
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("b\u00fccher.de/\u65e5\u672c")
                                        << QByteArray("b%C3%BCcher.de/%E6%97%A5%E6%9C%AC");
    QTest::newRow("astral plane") << QStringLiteral("\U0001F600") << QByteArray("%F0%9F%98%80");
    QTest::newRow("control characters") << QStringLiteral("a\tb\x01"
                                                          "c\x7f"
                                                          "d\r\n")
                                        << QByteArray("a%09b%01c%7Fd%0D%0A");
    QTest::newRow("characters that cannot stand in a target")
        << QStringLiteral("\"<>\\^`{|}") << QByteArray("%22%3C%3E%5C%5E%60%7B%7C%7D");
    // A second "?" arrives as typed too, though cpp-httplib answers such a
    // target with 400 Bad Request.
    QTest::newRow("other printable ASCII as typed")
        << QStringLiteral("!$&'()*+,-./:;=?@[]_~") << QByteArray("!$&'()*+,-./:;=?@[]_~");
    QTest::newRow("letters and digits") << QStringLiteral("ABCxyz0189") << QByteArray("ABCxyz0189");
}

// The target the server read for one request of `address`; the function the
// download uses must yield the same.
QByteArray TestRequestUrl::targetSeen(const QString &address)
{
    m_server.clearRequests();
    if (!runDownload(address, m_dir.filePath(QStringLiteral("answer"))).written())
        return "<not written>";
    // The server records a request once its answer is out, so give it a moment.
    for (int i = 0; i < 500 && m_server.requests().empty(); ++i)
        QTest::qWait(10);
    const auto requests = m_server.requests();
    if (requests.size() != 1 || requests.front().method != "GET")
        return "<not one GET>";
    const QByteArray target = QByteArray::fromStdString(requests.front().target);
    if (requestUrlFromAddress(address).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) != target)
        return "<differs from requestUrlFromAddress: " + target + ">";
    return target;
}

void TestRequestUrl::serverSeesTarget()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, target);

    const QString address = QString::fromStdString(m_server.url("/graph?u=")) + typed;
    QCOMPARE(targetSeen(address), "/graph?u=" + target);
}

void TestRequestUrl::escapesStayPerLine_data()
{
    QTest::addColumn<QStringList>("lines");   // the "&u=" values, in order
    QTest::addColumn<QByteArrayList>("sent"); // each as it must arrive

    const QString escaped = QStringLiteral("%2F%26.com");
    const QByteArray escapedSent("%2F%26.com");
    QTest::newRow("alone") << QStringList{escaped} << QByteArrayList{escapedSent};
    QTest::newRow("stray percent on a later line")
        << QStringList{escaped, QStringLiteral("100%")} << QByteArrayList{escapedSent, "100%25"};
    QTest::newRow("stray percent on an earlier line")
        << QStringList{QStringLiteral("%zz"), escaped} << QByteArrayList{"%25zz", escapedSent};
    QTest::newRow("percent at the very end")
        << QStringList{escaped, QStringLiteral("a%")} << QByteArrayList{escapedSent, "a%25"};
    QTest::newRow("half an escape before the next pair")
        << QStringList{QStringLiteral("a%4"), escaped} << QByteArrayList{"a%254", escapedSent};
    QTest::newRow("space and non-ASCII on another line")
        << QStringList{QStringLiteral("b\u00fc %"), escaped, QStringLiteral("%25")}
        << QByteArrayList{"b%C3%BC%20%25", escapedSent, "%25"};
}

void TestRequestUrl::escapesStayPerLine()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArrayList, sent);

    QString address = QString::fromStdString(m_server.url("/graph?y=r"));
    QByteArray expected = "/graph?y=r";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        address += QStringLiteral("&u=") + lines[i];
        expected += "&u=" + sent[i];
    }
    QCOMPARE(targetSeen(address), expected);
    // Each line on its own is encoded exactly as within the whole.
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(percentEncodeForRequest(lines[i]), sent[i]);
}

void TestRequestUrl::keepsSchemeHostAndPort()
{
    const QUrl url = requestUrlFromAddress(QStringLiteral("http://127.0.0.1:8808/graph?w=640&h=480&r=10m&y=r&u=a b"));
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(url.port(), 8808);
    QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/graph"));
    QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("w=640&h=480&r=10m&y=r&u=a%20b"));
}

QTEST_GUILESS_MAIN(TestRequestUrl)
#include "tst_requesturl.moc"
