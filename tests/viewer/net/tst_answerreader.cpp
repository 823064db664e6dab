// AnswerReader on whole answers fed in pieces of every size: the body it
// gives, the state it ends in, and its limits at their edge and one past.

#include "answerreader.h"

#include <QtTest>

using namespace viewer;

namespace {

// A head of exactly `bytes` bytes in all: status line, filler headers, the
// blank line.
QByteArray headOf(qsizetype bytes, const QByteArray &framing)
{
    // Starts with the status line plus the framing headers, then adds filler lines of up to 1000
    // bytes until only the closing CRLF is left to add. For example, headOf(40, "") starts at 17
    // bytes and leaves room 21, so it adds "X: " plus 16 x's plus CRLF and returns exactly 40.
    // When the room left is under 5 bytes, no filler line fits, so the gap goes as 'y's before the
    // CRLF of whatever line ends the head so far. headOf(22, "") has no headers yet, so it pads
    // the status line by 3.
    QByteArray head = "HTTP/1.1 200 OK\r\n" + framing;
    const QByteArray end = "\r\n";
    while (head.size() + end.size() < bytes) {
        const qsizetype room = bytes - head.size() - end.size();
        // "X: " + value + CRLF is at least 5 bytes.
        const qsizetype line = room >= 1000 + 5 ? 1000 : room;
        if (line < 5) {
            head.insert(head.size() - 2, QByteArray(room, 'y')); // lengthen the last header
            break;
        }
        head += "X: " + QByteArray(line - 5, 'x') + "\r\n";
    }
    return head + end;
}

} // namespace

// Table-driven test: each row is a complete answer, together with the state, body and status the
// reader must end with.
class AnswerReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void readsAnswers_data();
    void readsAnswers();
};

void AnswerReaderTest::readsAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closed"); // the connection ends after the bytes
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    using S = AnswerReader::State;
    // The rows with a head at the limit and one past it only mean something if headOf hits the
    // size exactly, so the two QCOMPAREs check that first.
    const qsizetype limit = AnswerReader::kMostHeadBytes;
    const QByteArray body = "0123456789";
    QCOMPARE(headOf(limit, "Content-Length: 10\r\n").size(), limit);
    QCOMPARE(headOf(limit + 1, "Content-Length: 10\r\n").size(), limit + 1);
    // Content-Length is 10, so the trailing "extra" must not reach the body even though it arrives
    // in the same bytes.
    QTest::newRow("length") << "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + body + "extra" << false << int(S::Done)
                            << body << 200;
    // Bare LF line ends are accepted, and the length of 3 cuts "abcdef" down to "abc".
    QTest::newRow("bare line ends") << QByteArray("HTTP/1.0 404 Not Found\nContent-Length: 3\n\nabcdef") << false
                                    << int(S::Done) << QByteArray("abc") << 404;
    // With no length and no chunking, the body runs until the connection closes: endOfStream turns
    // Body into Done, and without it the reader stays in Body.
    QTest::newRow("until close") << "HTTP/1.1 200 OK\r\n\r\n" + body << true << int(S::Done) << body << 200;
    QTest::newRow("until close, still open")
        << "HTTP/1.1 200 OK\r\n\r\n" + body << false << int(S::Body) << body << 200;
    QTest::newRow("chunked with extension and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n0123\r\n6\r\n456789\r\n0\r\n"
                      "T: t\r\n\r\n")
        << false << int(S::Done) << body << 200;
    // The 100 Continue is skipped, and status and body come from the final answer.
    QTest::newRow("interim answer first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + body << false << int(S::Done)
        << body << 200;
    // A 304 carries no body whatever its Content-Length says.
    QTest::newRow("no body on 304") << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n") << false
                                    << int(S::Done) << QByteArray() << 304;
    QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /png\r\nContent-Length: 0\r\n\r\n")
                              << false << int(S::Done) << QByteArray() << 302;
    QTest::newRow("head of exactly the limit")
        << headOf(limit, "Content-Length: 10\r\n") + body << false << int(S::Done) << body << 200;
    QTest::newRow("head one byte past the limit")
        << headOf(limit + 1, "Content-Length: 10\r\n") + body << false << int(S::Broken) << QByteArray() << 200;
    // No line end ever arrives, so the reader must break once the head passes the limit rather
    // than wait.
    QTest::newRow("one endless header line")
        << "HTTP/1.1 200 OK\r\nX: " + QByteArray(limit, 'x') << false << int(S::Broken) << QByteArray() << 200;
    // Whole interim answers are appended until their total passes the limit. The expected status
    // 100 shows the head bytes are summed across interim answers and not counted per answer.
    QByteArray interims;
    while (interims.size() <= limit)
        interims += "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("interim answers count toward the limit")
        << interims << false << int(S::Broken) << QByteArray() << 100;
    QTest::newRow("not HTTP") << QByteArray("<html>hello</html>\r\n") << false << int(S::Broken) << QByteArray() << 0;
    QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
                                 << false << int(S::Broken) << QByteArray() << 200;
    // "4;" plus (limit - 4) e's plus CRLF makes the chunk-size line exactly kMostChunkLineBytes
    // long. The next row is one byte longer.
    QTest::newRow("chunk line at its limit")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;" +
               QByteArray(AnswerReader::kMostChunkLineBytes - 4, 'e') + "\r\nabcd\r\n0\r\n\r\n"
        << false << int(S::Done) << QByteArray("abcd") << 200;
    // The first chunk "ab" has already been handed out before the oversized line breaks the
    // reader, so the body keeps it.
    QTest::newRow("chunk line one past its limit, after a chunk")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n4;" +
               QByteArray(AnswerReader::kMostChunkLineBytes - 3, 'e') + "\r\nabcd\r\n0\r\n\r\n"
        << false << int(S::Broken) << QByteArray("ab") << 200;
    // "zz" is not hex, so the chunk size cannot be read.
    QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << false << int(S::Broken) << QByteArray() << 200;
}

void AnswerReaderTest::readsAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closed);
    QFETCH(int, state);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    // A fresh reader is run per piece size: 1, 7, 1024 and the whole answer. Every row is
    // therefore parsed across many different split points, and the outcome must not depend on
    // where the bytes break. The last piece of each pass is shortened by qMin.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(1024), answer.size()}) {
        AnswerReader reader;
        QByteArray got;
        for (qsizetype at = 0; at < answer.size(); at += piece)
            reader.feed(answer.constData() + at, qMin(piece, answer.size() - at), got);
        if (closed)
            reader.endOfStream();
        QCOMPARE(int(reader.state()), state);
        QCOMPARE(got, body);
        QCOMPARE(reader.status(), status);
        // A reader that ends Broken must always explain why.
        if (reader.state() == AnswerReader::State::Broken)
            QVERIFY(!reader.problem().isEmpty());
        // The only 302 row points at /png.
        if (status == 302)
            QCOMPARE(reader.location(), QByteArray("/png"));
    }
}

QTEST_GUILESS_MAIN(AnswerReaderTest)
#include "tst_answerreader.moc"
