// The checks on a request head that the parser leaves to the server, called
// directly: Host values, the line scanner, and whole heads as the parser
// reads them.

#include "headcheck.h"
#include "httpconnection.h"

#include <QTest>

#include <boost/beast/http/parser.hpp>

using namespace graphd;

namespace {

// The refusal for a whole raw head, as the server would decide it; status
// 0 when accepted, -1 when the parser refuses it first.
int statusFor(const std::string &raw)
{
    // With eager parsing off, put stops once the head is complete, so `taken` counts only head
    // bytes and no body reaches the scanner below.
    boost::beast::http::request_parser<DiscardedBody> parser;
    parser.eager(false);
    HeadLineScanner scanner;
    boost::beast::error_code error;
    const std::size_t taken = parser.put(boost::asio::buffer(raw), error);
    // The scanner gets exactly the prefix the parser took, so its folded flag describes the same
    // lines whose parsed fields checkRequestHead reads.
    scanner.feed(std::string_view(raw).substr(0, taken));
    // A parser error, or a head not yet finished, maps to -1, which keeps the parser's refusals
    // apart from the server's own 400 and 501.
    if (error || !parser.is_header_done())
        return -1;
    const auto refusal = checkRequestHead(parser.get().base(), scanner.folded());
    return refusal ? refusal->status : 0;
}

} // namespace

class TestHeadCheck : public QObject
{
    Q_OBJECT

private slots:
    void hostValues_data();
    void hostValues();
    void scannerCountsFieldBytesInPieces();
    void heads_data();
    void heads();
    void otherVersions();
};

// The port rows pin the bounds: 65535 passes, 65536 fails, and six digits fail even though their
// value is 80. An empty port and an empty value both pass.
void TestHeadCheck::hostValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("a name") << "example.com" << true;
    QTest::newRow("a name and port") << "example.com:8808" << true;
    QTest::newRow("port 65535") << "example.com:65535" << true;
    QTest::newRow("port 65536") << "example.com:65536" << false;
    QTest::newRow("an empty port") << "example.com:" << true;
    QTest::newRow("six port digits") << "example.com:000080" << false;
    QTest::newRow("IPv4") << "127.0.0.1" << true;
    QTest::newRow("IPv6 and port") << "[::1]:8808" << true;
    QTest::newRow("IPvFuture") << "[v1.x:y]" << true;
    QTest::newRow("IPv6 without brackets' end") << "[::1" << false;
    QTest::newRow("IPv6 with letters") << "[::g]" << false;
    QTest::newRow("after the bracket, no colon") << "[::1]8808" << false;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("percent-encoded") << "ex%41mple.com" << true;
    QTest::newRow("a broken escape") << "ex%4" << false;
    QTest::newRow("a space") << "a b" << false;
    QTest::newRow("a slash") << "a/b" << false;
    QTest::newRow("user info") << "u@h" << false;
    QTest::newRow("a question mark") << "h?x" << false;
    QTest::newRow("a second colon") << "h:1:2" << false;
    QTest::newRow("a byte over 127") << "h\xc3\xa9.com" << false;
}

void TestHeadCheck::hostValues()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    // toLatin1 turns each character into one byte, so the non-ASCII row reaches the check as bytes
    // rather than as a QString.
    QCOMPARE(isValidHostField(value.toLatin1().toStdString()), valid);
}

void TestHeadCheck::scannerCountsFieldBytesInPieces()
{
    // Every split from 0 (an empty first piece) to raw.size() (an empty second piece) must give
    // the same counts, so the scanner keeps its line state across feeds. 17 is 9 bytes for "Host:
    // t\r\n" plus 8 for "X-A: 1\r\n"; the request line and the closing blank line are not counted.
    const std::string raw = "GET / HTTP/1.1\r\nHost: t\r\nX-A: 1\r\n\r\n";
    for (std::size_t split = 0; split <= raw.size(); ++split) {
        HeadLineScanner scanner;
        scanner.feed(std::string_view(raw).substr(0, split));
        scanner.feed(std::string_view(raw).substr(split));
        QVERIFY(scanner.requestLineSeen());
        QCOMPARE(scanner.fieldBytes(), std::size_t(17)); // "Host: t\r\n" and "X-A: 1\r\n"
        QVERIFY(!scanner.folded());
    }
    // A line that starts with a tab, right after the request line and arriving in a separate feed,
    // sets the folded flag.
    HeadLineScanner folded;
    folded.feed("GET / HTTP/1.1\r\n");
    folded.feed("\tHost: t\r\n\r\n");
    QVERIFY(folded.folded());
}

// Each head is the request line, the given field lines and a closing blank line. The expected
// value is what statusFor returns.
void TestHeadCheck::heads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    const auto row = [](const char *name, const char *fields, int status) {
        QTest::newRow(name) << (QByteArray("GET / HTTP/1.1\r\n") + fields + "\r\n") << status;
    };
    row("fine", "Host: t\r\n", 0);
    row("no Host", "", 400);
    row("two Host", "Host: a\r\nHost: a\r\n", 400);
    row("an invalid Host", "Host: a b\r\n", 400);
    row("Transfer-Encoding beside Content-Length", "Host: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n", 400);
    // gzip before chunked gives 501, while chunked before gzip gives 400. Two chunked lines are
    // refused by the parser before the server check runs.
    row("gzip, then chunked", "Host: t\r\nTransfer-Encoding: gzip, chunked\r\n", 501);
    row("gzip and chunked on two lines", "Host: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501);
    row("chunked on two lines", "Host: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", -1);
    row("chunked, then gzip", "Host: t\r\nTransfer-Encoding: chunked, gzip\r\n", 400);
    row("a folded line", "Host: t\r\nX: a\r\n  b\r\n", 400);
    row("the same Content-Length twice", "Host: t\r\nContent-Length: 3\r\nContent-Length: 3\r\n", 0);
    row("differing Content-Length", "Host: t\r\nContent-Length: 3\r\nContent-Length: 4\r\n", -1);
    row("a space before a colon", "Host: t\r\nX : 1\r\n", -1);
    row("an empty name", "Host: t\r\n: 1\r\n", -1);
    // Under HTTP/1.0 a head with no fields at all, Host included, is accepted.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0;
}

void TestHeadCheck::heads()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QCOMPARE(statusFor(head.toStdString()), status);
}

// A line counts when its version's major digit is not 1. It does not count with 1.2, without the
// CRLF, without a target, or with no dot in the version.
void TestHeadCheck::otherVersions()
{
    QVERIFY(namesAnotherHttpVersion("GET / HTTP/2.0\r\nHost: t\r\n\r\n"));
    QVERIFY(namesAnotherHttpVersion("GET / HTTP/3.1\r\n"));
    QVERIFY(!namesAnotherHttpVersion("GET / HTTP/1.2\r\n"));
    QVERIFY(!namesAnotherHttpVersion("GET / HTTP/2.0"));   // no line end yet
    QVERIFY(!namesAnotherHttpVersion("GET HTTP/2.0\r\n")); // no target
    QVERIFY(!namesAnotherHttpVersion("GET / HTTP/20\r\n"));
}

QTEST_MAIN(TestHeadCheck)
#include "tst_headcheck.moc"
