#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// A day is counted in days since 1970-01-01 on the proleptic Gregorian (UTC)
// calendar: 0 is 1970-01-01, -1 is 1969-12-31.

struct CivilDate
{
    int year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
    friend bool operator==(const CivilDate &, const CivilDate &) = default;
};

int dayFromCivil(int year, unsigned month, unsigned day);
CivilDate civilFromDay(int day);

unsigned daysInMonth(int year, unsigned month);

// "YYYY-MM-DD" exactly (four-digit year, two-digit month and day), checked
// against the calendar: "2023-02-29" is rejected.
std::optional<int> parseIsoDay(std::string_view text);
std::string isoDay(int day);

// Today's date in UTC.
int todayUtc();

// Calendar steps that keep the day of the month, clamped to the target
// month's length: 2024-01-31 plus one month is 2024-02-29, 2024-02-29 plus
// one year is 2025-02-28. Negative counts step back.
int addMonths(int day, int months);
int addYears(int day, int years);

} // namespace graphd
