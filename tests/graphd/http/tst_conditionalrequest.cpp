// The conditional-request decision and the HTTP dates it reads, called
// directly: the three date forms, impossible dates at their edge, and how
// If-None-Match and If-Modified-Since decide between them.

#include "conditionalrequest.h"
#include "httpdate.h"

#include <QTest>

using namespace graphd;

namespace {

// 1994-11-06 08:49:37 UTC, RFC 9110's example.
constexpr std::time_t kExample = 784111777;

} // namespace

// Calls the date reader and writer, the tag-list matcher and the decision directly, without any
// server.
class TestConditionalRequest : public QObject
{
    Q_OBJECT

private slots:
    void readsDates_data();
    void readsDates();
    void writesDates();
    void etagLists_data();
    void etagLists();
    void decision_data();
    void decision();
};

void TestConditionalRequest::readsDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds"); // -1: not a date
    QTest::newRow("IMF-fixdate") << "Sun, 06 Nov 1994 08:49:37 GMT" << qint64(kExample);
    QTest::newRow("RFC 850") << "Sunday, 06-Nov-94 08:49:37 GMT" << qint64(kExample);
    QTest::newRow("asctime, day padded with a space") << "Sun Nov  6 08:49:37 1994" << qint64(kExample);
    // The 10th of November is four days after the example, so 4 * 86400 seconds later.
    QTest::newRow("asctime, two-digit day") << "Thu Nov 10 08:49:37 1994" << qint64(kExample + 4 * 86400);
    QTest::newRow("29 Feb of a leap year") << "Thu, 29 Feb 2024 00:00:00 GMT" << qint64(1709164800);
    QTest::newRow("29 Feb of 2000 (divisible by 400)") << "Tue, 29 Feb 2000 00:00:00 GMT" << qint64(951782400);
    // Second 60 is accepted and lands on the next second: the same value, 1483228800, as 00:00:00
    // on 1 Jan 2017.
    QTest::newRow("a leap second") << "Sat, 31 Dec 2016 23:59:60 GMT" << qint64(1483228800);
    QTest::newRow("31 Dec 23:59:59") << "Fri, 31 Dec 2027 23:59:59 GMT" << qint64(1830297599);
    // The two-digit year 99 is read as 1999, since 2099 would lie more than 50 years ahead;
    // 915148800 is midnight of 1 Jan 1999.
    QTest::newRow("RFC 850, a year 50 ahead is a past one") << "Friday, 01-Jan-99 00:00:00 GMT" << qint64(915148800);

    // Every row from here must fail: impossible days in each of the three forms, fields out of
    // range, a zone other than GMT, a month in the wrong case, a one-digit day, trailing text, a
    // short day name in RFC 850, and text that is no date.
    QTest::newRow("31 Feb") << "Thu, 31 Feb 2027 00:00:00 GMT" << qint64(-1);
    QTest::newRow("29 Feb of a common year") << "Sun, 29 Feb 2026 00:00:00 GMT" << qint64(-1);
    QTest::newRow("29 Feb of 1900 (divisible by 100)") << "Thu, 29 Feb 1900 00:00:00 GMT" << qint64(-1);
    QTest::newRow("31 April") << "Thu, 31 Apr 2024 00:00:00 GMT" << qint64(-1);
    QTest::newRow("day 0") << "Sun, 00 Nov 1994 08:49:37 GMT" << qint64(-1);
    QTest::newRow("hour 24") << "Sun, 06 Nov 1994 24:00:00 GMT" << qint64(-1);
    QTest::newRow("minute 60") << "Sun, 06 Nov 1994 08:60:00 GMT" << qint64(-1);
    QTest::newRow("second 61") << "Sun, 06 Nov 1994 08:49:61 GMT" << qint64(-1);
    QTest::newRow("asctime, 31 Feb") << "Wed Feb 31 08:49:37 1994" << qint64(-1);
    QTest::newRow("RFC 850, 30 Feb") << "Sunday, 30-Feb-94 08:49:37 GMT" << qint64(-1);
    QTest::newRow("not GMT") << "Sun, 06 Nov 1994 08:49:37 UTC" << qint64(-1);
    QTest::newRow("lower-case month") << "Sun, 06 nov 1994 08:49:37 GMT" << qint64(-1);
    QTest::newRow("one-digit day in IMF-fixdate") << "Sun, 6 Nov 1994 08:49:37 GMT" << qint64(-1);
    QTest::newRow("trailing text") << "Sun, 06 Nov 1994 08:49:37 GMT x" << qint64(-1);
    QTest::newRow("short day name in RFC 850") << "Sun, 06-Nov-94 08:49:37 GMT" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("a word") << "yesterday" << qint64(-1);
}

void TestConditionalRequest::readsDates()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const auto read = parseHttpDate(text.toStdString());
    // A negative expected value means parsing must fail; on failure the text being read is shown.
    if (seconds < 0)
        QVERIFY2(!read, text.toUtf8().constData());
    else {
        QVERIFY2(read, text.toUtf8().constData());
        QCOMPARE(qint64(*read), seconds);
    }
}

void TestConditionalRequest::writesDates()
{
    // httpDateOfDay takes days since 1970-01-01: 19904 days times 86400 is 1719705600 seconds,
    // midnight of 30 Jun 2024.
    QCOMPARE(httpDate(kExample), std::string("Sun, 06 Nov 1994 08:49:37 GMT"));
    QCOMPARE(httpDateOfDay(19904), std::string("Sun, 30 Jun 2024 00:00:00 GMT"));
    // What is written is read back.
    for (std::time_t t : {std::time_t(0), kExample, std::time_t(1709164800), std::time_t(4102444799)})
        QCOMPARE(parseHttpDate(httpDate(t)).value_or(-1), t);
}

void TestConditionalRequest::etagLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("matches"); // against "abc"
    QTest::newRow("the tag") << "\"abc\"" << true;
    // Matching is weak: a W/ member matches the strong tag with the same text.
    QTest::newRow("weak, compared weakly") << "W/\"abc\"" << true;
    QTest::newRow("in a list") << "\"x\", \"abc\"" << true;
    QTest::newRow("in a list without spaces") << "\"x\",\"abc\"" << true;
    // A comma inside quotes does not split the list.
    QTest::newRow("a tag holding a comma") << "\"a,b\", \"abc\"" << true;
    QTest::newRow("any") << "*" << true;
    QTest::newRow("another tag") << "\"abd\"" << false;
    // Members must be quoted; a bare abc is not read as "abc".
    QTest::newRow("unquoted") << "abc" << false;
    QTest::newRow("a prefix") << "\"ab\"" << false;
    QTest::newRow("lower-case weak prefix") << "w/\"abc\"" << false;
    // An unclosed quote spoils the rest of the list, so the tag after it does not match.
    QTest::newRow("a broken member, then the tag") << "\"x, \"abc\"" << false;
    QTest::newRow("empty") << "" << false;
}

void TestConditionalRequest::etagLists()
{
    QFETCH(QString, list);
    QFETCH(bool, matches);
    // Each list is matched against the tag "abc", quotes included.
    QCOMPARE(etagListMatches(list.toStdString(), "\"abc\""), matches);
}

void TestConditionalRequest::decision_data()
{
    QTest::addColumn<QString>("ifNoneMatch");     // "-": absent
    QTest::addColumn<QString>("ifModifiedSince"); // "-": absent
    QTest::addColumn<bool>("notModified");
    // The content last changed at kExample.
    QTest::newRow("nothing asked") << "-"
                                   << "-" << false;
    QTest::newRow("the tag") << "\"abc\""
                             << "-" << true;
    // Whenever If-None-Match is present, it alone decides and the date is ignored, whichever way
    // the date points.
    QTest::newRow("another tag, a later date: the tag decides") << "\"x\""
                                                                << "Mon, 07 Nov 1994 00:00:00 GMT" << false;
    QTest::newRow("the tag, an earlier date: the tag decides") << "\"abc\""
                                                               << "Sat, 05 Nov 1994 00:00:00 GMT" << true;
    // A date equal to the last change gives 304; a date one second earlier means the content
    // changed since, so it is sent.
    QTest::newRow("since the very second") << "-"
                                           << "Sun, 06 Nov 1994 08:49:37 GMT" << true;
    QTest::newRow("since one second before") << "-"
                                             << "Sun, 06 Nov 1994 08:49:36 GMT" << false;
    QTest::newRow("since, in RFC 850") << "-"
                                       << "Sunday, 06-Nov-94 08:49:37 GMT" << true;
    QTest::newRow("since, in asctime") << "-"
                                       << "Sun Nov  6 08:49:37 1994" << true;
    // An impossible or unreadable date counts as no date, so the answer is sent.
    QTest::newRow("since an impossible date") << "-"
                                              << "Wed, 31 Feb 2027 00:00:00 GMT" << false;
    QTest::newRow("since nothing readable") << "-"
                                            << "soon" << false;
}

void TestConditionalRequest::decision()
{
    QFETCH(QString, ifNoneMatch);
    QFETCH(QString, ifModifiedSince);
    QFETCH(bool, notModified);
    // A field left unset stays absent, which is not the same as a header sent empty.
    RequestConditions conditions;
    if (ifNoneMatch != QLatin1String("-"))
        conditions.ifNoneMatch = ifNoneMatch.toStdString();
    if (ifModifiedSince != QLatin1String("-"))
        conditions.ifModifiedSince = ifModifiedSince.toStdString();
    // The content's tag is "abc" and its last change is kExample; the last change may be unknown,
    // as the check below uses.
    const auto outcome = evaluateConditions(conditions, {"\"abc\"", kExample});
    QCOMPARE(outcome == ConditionOutcome::NotModified, notModified);
    // Without a known last change, a date alone never says 304.
    if (!conditions.ifNoneMatch)
        QVERIFY(evaluateConditions(conditions, {"\"abc\"", std::nullopt}) == ConditionOutcome::SendAnswer);
}

QTEST_MAIN(TestConditionalRequest)
#include "tst_conditionalrequest.moc"
