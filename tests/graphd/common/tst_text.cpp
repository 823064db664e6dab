// The text helpers every part of the service reads user input with: one set
// of blanks, one number reader, one way to quote user text in a message.

#include "text.h"

#include <QTest>

#include <limits>

// Declaring std::optional<qint64> as a metatype lets it be a column, with an empty optional
// meaning that the number is refused.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void trimsTheSameBlanksEverywhere_data();
    void trimsTheSameBlanksEverywhere();
    void readsWholeNumbers_data();
    void readsWholeNumbers();
    void refusesNumbersOutOfRange();
    void escapesControlBytesForTheLog();
    void quotesUserText_data();
    void quotesUserText();
};

// Only space, tab, CR and LF are trimmed from either end; vertical tab, form feed and no-break
// space stay.
void TestText::trimsTheSameBlanksEverywhere_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("spaces and tabs") << QByteArray(" \t a b \t") << QByteArray("a b");
    QTest::newRow("line ends") << QByteArray("\r\nsite.com\r\n") << QByteArray("site.com");
    QTest::newRow("only blanks") << QByteArray(" \t\r\n") << QByteArray("");
    // The literals are split so that the "a" is not read as another hex digit of the escape before
    // it.
    QTest::newRow("other control bytes stay") << QByteArray("\x0b"
                                                            "a\x0c")
                                              << QByteArray("\x0b"
                                                            "a\x0c");
    QTest::newRow("no-break space stays") << QByteArray("\xc2\xa0"
                                                        "a")
                                          << QByteArray("\xc2\xa0"
                                                        "a");
}

void TestText::trimsTheSameBlanksEverywhere()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // The length is passed explicitly, so the view covers exactly the bytes of the row.
    const std::string_view result = graphd::trimmed(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(QByteArray(result.data(), qsizetype(result.size())), expected);
}

// The one-argument reader accepts only decimal digits, with no sign, blank, point or prefix, and
// leading zeros are allowed.
void TestText::readsWholeNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<qint64>>("expected");
    const qint64 most = std::numeric_limits<qint64>::max();
    QTest::newRow("zero") << QByteArray("0") << std::optional<qint64>(0);
    QTest::newRow("leading zeros") << QByteArray("007") << std::optional<qint64>(7);
    QTest::newRow("int64 maximum") << QByteArray("9223372036854775807") << std::optional<qint64>(most);
    // Past the int64 range the value saturates rather than failing: these 23 digits give
    // 9223372036854775807.
    QTest::newRow("beyond int64 saturates") << QByteArray("99999999999999999999999") << std::optional<qint64>(most);
    QTest::newRow("empty") << QByteArray("") << std::optional<qint64>();
    QTest::newRow("plus sign") << QByteArray("+5") << std::optional<qint64>();
    QTest::newRow("minus sign") << QByteArray("-5") << std::optional<qint64>();
    QTest::newRow("blank inside") << QByteArray("1 2") << std::optional<qint64>();
    QTest::newRow("trailing blank") << QByteArray("12 ") << std::optional<qint64>();
    QTest::newRow("fraction") << QByteArray("1.5") << std::optional<qint64>();
    QTest::newRow("hex") << QByteArray("0x10") << std::optional<qint64>();
}

void TestText::readsWholeNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<qint64>, expected);
    const auto value = graphd::parseWholeNumber(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(value.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(qint64(*value), *expected);
}

// With bounds, the reader returns optional<int> and both ends are inclusive: 65535 passes, 65536
// fails, and 0 fails against a lower bound of 1.
void TestText::refusesNumbersOutOfRange()
{
    QCOMPARE(graphd::parseWholeNumber("0", 0, 65535), std::optional<int>(0));
    QCOMPARE(graphd::parseWholeNumber("65535", 0, 65535), std::optional<int>(65535));
    QCOMPARE(graphd::parseWholeNumber("65536", 0, 65535), std::nullopt);
    QCOMPARE(graphd::parseWholeNumber("0", 1, 1024), std::nullopt);
    // Wider than int: must not wrap round into the range.
    QCOMPARE(graphd::parseWholeNumber("4294967297", 0, 65535), std::nullopt);
    QCOMPARE(graphd::parseWholeNumber("99999999999999999999999", 0, 65535), std::nullopt);
}

void TestText::escapesControlBytesForTheLog()
{
    // In the log a backslash is escaped too, so that a typed "\x1b" cannot
    // pass for an escaped byte; in a quoted message it stays as typed.
    QCOMPARE(graphd::escapedControlBytes("GET /a\x1b[2J\\x1b\r\n", true),
             std::string("GET /a\\x1b[2J\\x5cx1b\\x0d\\x0a"));
    // Control bytes and DEL become "\x" and two lowercase hex digits; without the flag, a
    // backslash stays as typed.
    QCOMPARE(graphd::escapedControlBytes("a\\b\x7f"), std::string("a\\b\\x7f"));
    QCOMPARE(graphd::quoted("a\\b"), std::string("'a\\b'"));
}

// quoted wraps text in single quotes and escapes control bytes; up to 24 bytes are kept, and a
// longer text is cut to 24 bytes with "..." before the closing quote.
void TestText::quotesUserText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("abc") << QByteArray("'abc'");
    QTest::newRow("empty") << QByteArray("") << QByteArray("''");
    QTest::newRow("24 bytes kept") << QByteArray(24, 'x') << "'" + QByteArray(24, 'x') + "'";
    QTest::newRow("25 bytes cut") << QByteArray(25, 'x') << "'" + QByteArray(24, 'x') + "...'";
    QTest::newRow("escape and CR") << QByteArray("a\x1b[2J\r") << QByteArray("'a\\x1b[2J\\x0d'");
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("'a\\x7f'");
    // The split keeps "c" from being read as a hex digit; bytes above 0x7f pass unescaped.
    QTest::newRow("UTF-8 kept") << QByteArray("b\xc3\xbc"
                                              "cher")
                                << QByteArray("'b\xc3\xbc"
                                              "cher'");
}

void TestText::quotesUserText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(graphd::quoted(std::string_view(text.constData(), size_t(text.size())))),
             expected);
}

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
