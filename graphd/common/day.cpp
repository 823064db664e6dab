/*
 * Converts between day numbers and calendar dates through std::chrono sys_days, whose count since
 * the epoch is the day number: 2000-03-01 is 11017. Parsing checks each field and the month's
 * length before converting, and month or year steps clamp the day to the target month.
 */
#include "day.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace graphd {

namespace {

using namespace std::chrono;

std::chrono::year_month_day dateOf(int dayNumber)
{
    return year_month_day{sys_days{days{dayNumber}}};
}

int dayNumberOf(const year_month_day &date)
{
    return static_cast<int>(sys_days{date}.time_since_epoch().count());
}

} // namespace

int dayFromCivil(int year, unsigned month, unsigned day)
{
    return dayNumberOf(std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day});
}

CivilDate civilFromDay(int dayNumber)
{
    const year_month_day date = dateOf(dayNumber);
    return CivilDate{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day())};
}

unsigned daysInMonth(int year, unsigned month)
{
    // year/month/last is that month's final day, so 2024 and 2 give 29.
    return static_cast<unsigned>((std::chrono::year{year} / std::chrono::month{month} / last).day());
}

std::optional<int> parseIsoDay(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            // Any non-digit, a sign included, refuses the text: "2024-1a-05" gives nothing.
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1)
        return std::nullopt;
    // A day past the month's end stops here and never reaches dayFromCivil.
    if (static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month)))
        return std::nullopt;
    return dayFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

std::string isoDay(int dayNumber)
{
    const CivilDate date = civilFromDay(dayNumber);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", date.year, date.month, date.day);
    return text;
}

int todayUtc()
{
    // system_clock counts Unix time, which is UTC, and flooring to whole days gives today's day
    // number.
    return static_cast<int>(floor<days>(system_clock::now()).time_since_epoch().count());
}

int addMonths(int dayNumber, int months)
{
    // Calendar arithmetic on the month, then the day clamped to the
    // target month's length.
    const year_month_day date = dateOf(dayNumber);
    // Months carry into the year: 2024-11 plus 3 is 2025-02, and minus 1 from 2024-03 is 2024-02.
    const year_month target = date.year() / date.month() + std::chrono::months{months};
    const std::chrono::day lastDay = (target / last).day();
    // Clamping: 2024-11-30 plus 3 months becomes 2025-02-28.
    return dayNumberOf(target / std::min(date.day(), lastDay));
}

int addYears(int dayNumber, int years)
{
    return addMonths(dayNumber, years * 12);
}

} // namespace graphd
