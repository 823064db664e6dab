// Day numbers and the calendar: civil dates both ways over two centuries,
// ISO days checked against the calendar, and month and year steps.

#include "day.h"

#include <QTest>

#include <optional>

using namespace graphd;

class TestDay : public QObject
{
    Q_OBJECT

private slots:
    void civilRoundTrip_data();
    void civilRoundTrip();
    void everyDayRoundTrips();
    void parseIsoDay_data();
    void parseIsoDay();
    void addMonthsAndYears_data();
    void addMonthsAndYears();
};

void TestDay::civilRoundTrip_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("dayNumber");

    // Day numbers count from the Unix epoch, which is day 0; earlier days are negative.
    QTest::newRow("epoch") << 1970 << 1 << 1 << 0;
    QTest::newRow("day before epoch") << 1969 << 12 << 31 << -1;
    QTest::newRow("2000-03-01") << 2000 << 3 << 1 << 11017;
    // 2000 is a leap year because it divides by 400, so its leap day is the day just before the
    // row above.
    QTest::newRow("2000-02-29 (leap century)") << 2000 << 2 << 29 << 11016;
    QTest::newRow("2024-02-29") << 2024 << 2 << 29 << 19782;
    QTest::newRow("2038-01-19") << 2038 << 1 << 19 << 24855;
    // A day after 1900's February, which had no leap day, checks negative numbers across a
    // non-leap century.
    QTest::newRow("1900-03-01") << 1900 << 3 << 1 << -25508;
}

void TestDay::civilRoundTrip()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, dayNumber);
    // Months and days are unsigned in this API, so the data columns are cast.
    QCOMPARE(dayFromCivil(year, unsigned(month), unsigned(day)), dayNumber);
    QCOMPARE(civilFromDay(dayNumber), (CivilDate{year, unsigned(month), unsigned(day)}));
}

void TestDay::everyDayRoundTrips()
{
    // 1896..2104 takes in the non-leap centuries 1900 and 2100 and leap 2000.
    int expected = dayFromCivil(1896, 1, 1);
    for (int year = 1896; year <= 2104; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            // The loop relies on daysInMonth for the end of each month; the February checks below
            // test it directly.
            for (unsigned day = 1; day <= daysInMonth(year, month); ++day) {
                QCOMPARE(dayFromCivil(year, month, day), expected);
                QCOMPARE(civilFromDay(expected), (CivilDate{year, month, day}));
                // isoDay followed by parseIsoDay must give back the same day number for every day
                // in the range.
                QCOMPARE(graphd::parseIsoDay(isoDay(expected)), std::optional<int>(expected));
                ++expected;
            }
        }
    }
    // Centuries are leap years only when they divide by 400.
    QCOMPARE(daysInMonth(1900, 2), 28u);
    QCOMPARE(daysInMonth(2000, 2), 29u);
    QCOMPARE(daysInMonth(2100, 2), 28u);
}

void TestDay::parseIsoDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // "" for rejected

    QTest::newRow("ordinary") << "2024-05-17"
                              << "2024-05-17";
    QTest::newRow("leap day") << "2024-02-29"
                              << "2024-02-29";
    QTest::newRow("leap day 2000") << "2000-02-29"
                                   << "2000-02-29";
    // A leap day in a year that is not a leap year is refused, not moved to the next day.
    QTest::newRow("no leap day 2023") << "2023-02-29"
                                      << "";
    QTest::newRow("no leap day 1900") << "1900-02-29"
                                      << "";
    QTest::newRow("april 31") << "2024-04-31"
                              << "";
    QTest::newRow("month 13") << "2024-13-01"
                              << "";
    QTest::newRow("month 0") << "2024-00-10"
                             << "";
    QTest::newRow("day 0") << "2024-01-00"
                           << "";
    // Month and day must each be two digits.
    QTest::newRow("one-digit month") << "2024-5-17"
                                     << "";
    QTest::newRow("slashes") << "2024/05/17"
                             << "";
    QTest::newRow("trailing text") << "2024-05-17x"
                                   << "";
    // Whitespace is not trimmed.
    QTest::newRow("leading space") << " 2024-05-17"
                                   << "";
    // The letter O in place of a zero.
    QTest::newRow("letters") << "2024-O5-17"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDay::parseIsoDay()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto day = graphd::parseIsoDay(text.toStdString());
    if (expected.isEmpty()) {
        QVERIFY2(!day, qPrintable(text));
    } else {
        QVERIFY2(day, qPrintable(text));
        // The parsed day is written out again with isoDay and compared as text.
        QCOMPARE(QString::fromStdString(isoDay(*day)), expected);
    }
}

void TestDay::addMonthsAndYears_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("months");
    QTest::addColumn<int>("years");
    QTest::addColumn<QString>("expected");

    QTest::newRow("+1 month") << "2024-05-17" << 1 << 0 << "2024-06-17";
    // A month end moves to the last day of a shorter month: 29 in a leap year, 28 in other years.
    QTest::newRow("Jan 31 +1 month, leap") << "2024-01-31" << 1 << 0 << "2024-02-29";
    QTest::newRow("Jan 31 +1 month") << "2023-01-31" << 1 << 0 << "2023-02-28";
    QTest::newRow("Mar 31 -1 month") << "2023-03-31" << -1 << 0 << "2023-02-28";
    QTest::newRow("May 31 -1 month") << "2024-05-31" << -1 << 0 << "2024-04-30";
    QTest::newRow("across year end") << "2023-11-15" << 3 << 0 << "2024-02-15";
    QTest::newRow("back across year") << "2024-02-15" << -3 << 0 << "2023-11-15";
    QTest::newRow("-10 months") << "2024-06-30" << -10 << 0 << "2023-08-30";
    // Minus 25 months is two years and one month back, and lands on a month with 31 days.
    QTest::newRow("-25 months") << "2024-01-31" << -25 << 0 << "2021-12-31";
    QTest::newRow("zero") << "2024-01-31" << 0 << 0 << "2024-01-31";
    // A leap day plus one year clamps to the 28th.
    QTest::newRow("leap day +1 year") << "2024-02-29" << 0 << 1 << "2025-02-28";
    QTest::newRow("leap day -4 years") << "2024-02-29" << 0 << -4 << "2020-02-29";
    QTest::newRow("-5 years") << "2024-06-30" << 0 << -5 << "2019-06-30";
    QTest::newRow("-20 years") << "2024-03-01" << 0 << -20 << "2004-03-01";
    QTest::newRow("before 1970") << "1970-01-15" << -1 << 0 << "1969-12-15";
}

void TestDay::addMonthsAndYears()
{
    QFETCH(QString, from);
    QFETCH(int, months);
    QFETCH(int, years);
    QFETCH(QString, expected);
    const auto day = graphd::parseIsoDay(from.toStdString());
    QVERIFY(day);
    // A non-zero year count picks addYears and ignores the months; every row sets only one of the
    // two.
    const int result = years ? addYears(*day, years) : addMonths(*day, months);
    QCOMPARE(QString::fromStdString(isoDay(result)), expected);
}

// These tests need no QCoreApplication.
QTEST_APPLESS_MAIN(TestDay)
#include "tst_day.moc"
