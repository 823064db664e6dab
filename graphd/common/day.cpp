#include "day.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace graphd {

// Days from civil and back, after Howard Hinnant's public-domain algorithms:
// exact for every date an int can count.
int dayFromCivil(int year, unsigned month, unsigned day)
{
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
}

CivilDate civilFromDay(int dayNumber)
{
    const int z = dayNumber + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int y = static_cast<int>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned daysInMonth(int year, unsigned month)
{
    static constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    return lengths[(month - 1) % 12];
}

std::optional<int> parseIsoDay(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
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
    using namespace std::chrono;
    return static_cast<int>(floor<days>(system_clock::now()).time_since_epoch().count());
}

int addMonths(int dayNumber, int months)
{
    const CivilDate date = civilFromDay(dayNumber);
    // Months counted from year 0, floored so that negative steps work.
    const long long total = static_cast<long long>(date.year) * 12 + (date.month - 1) + months;
    const long long year = total >= 0 ? total / 12 : (total - 11) / 12;
    const unsigned month = static_cast<unsigned>(total - year * 12) + 1;
    const unsigned day = std::min(date.day, daysInMonth(static_cast<int>(year), month));
    return dayFromCivil(static_cast<int>(year), month, day);
}

int addYears(int dayNumber, int years)
{
    return addMonths(dayNumber, years * 12);
}

} // namespace graphd
