/*
 * Formats and parses the three HTTP date forms without going through the C locale. httpDate writes
 * the preferred form from gmtime_r fields. parseHttpDate picks a reader by the character at index
 * 3 and runs it through DateReader, then secondsOf turns the fields into seconds with
 * daysFromCivil. The readers check only the shape of the text; secondsOf alone rejects impossible
 * dates. The RFC 850 reader also needs the current UTC year, which is read from the clock at each
 * call.
 */
#include "httpdate.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace graphd {

namespace {

// Indexed from zero; each reader adds one to the matched index to get month 1..12.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts on Monday, so httpDate shifts tm_wday, where Sunday is 0, into this order.
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

bool isLeapYear(int year)
{
    // Gregorian rule: 1900 is not a leap year because it divides by 100, while 2000 is because it
    // divides by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12 to index kDays; secondsOf checks that range before it calls this,
    // through the short-circuit of its condition.
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Counts years from March, so a leap day falls at the very end of a year, and uses 400-year
    // eras of 146097 days (400 × 365 + 97) so negative years work too. Worked: 1970-01-01 gives
    // year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 × 146097 + 135080
    // − 719468 = 0.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // Day of the year counted from 1 March, where March is 0 and February 11; for 1 January, (153
    // × 10 + 2) / 5 = 306.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

// Reads the text left to right; every step fails once anything is off.
class DateReader
{
public:
    explicit DateReader(std::string_view text) : m_text(text) {}

    bool literal(std::string_view expected)
    {
        // m_at never passes the end, and substr there yields a shorter view, so text that ends
        // early fails the comparison here.
        if (m_text.substr(m_at, expected.size()) != expected)
            return fail();
        m_at += expected.size();
        // Failure is sticky: once m_ok is false every later step returns false, so readAsctime can
        // make unchained calls and check once at the end.
        return m_ok;
    }
    // Exactly `width` digits.
    bool digits(int width, int &value)
    {
        value = 0;
        for (int i = 0; i < width; ++i) {
            if (m_at >= m_text.size() || m_text[m_at] < '0' || m_text[m_at] > '9')
                return fail();
            value = value * 10 + (m_text[m_at++] - '0');
        }
        return m_ok;
    }
    // One of `names`, matched exactly (HTTP dates are case-sensitive); its index.
    template <std::size_t N>
    bool oneOf(const std::array<std::string_view, N> &names, int &index)
    {
        for (std::size_t i = 0; i < N; ++i)
            if (m_text.substr(m_at, names[i].size()) == names[i]) {
                // A longer name must not match as its prefix ("Mon" in "Monday").
                const std::size_t end = m_at + names[i].size();
                if (end < m_text.size() && m_text[end] >= 'a' && m_text[end] <= 'z')
                    continue;
                index = static_cast<int>(i);
                m_at = end;
                return m_ok;
            }
        return fail();
    }
    bool time(int &hour, int &minute, int &second)
    {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
    }
    // True only when every step succeeded and all the text was taken, so trailing bytes reject the
    // date.
    bool atEnd() const { return m_ok && m_at == m_text.size(); }
    bool ok() const { return m_ok; }
    // '\0' stands for the end of the text, which the only caller does not treat as a space.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void skip() { ++m_at; }

private:
    bool fail()
    {
        m_ok = false;
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_ok = true;
};

struct CivilTime
{
    int year = 0;
    int month = 0; // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The month is checked first so that daysInMonth gets a valid index, and 29 February passes only
// in leap years. A second of 60 simply counts on, giving the same value as second 0 of the next
// minute.
std::optional<std::time_t> secondsOf(const CivilTime &t)
{
    // 60 is a leap second; the rest must be a real moment.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 60)
        return std::nullopt;
    // daysFromCivil returns std::int64_t, so the whole sum is computed in 64 bits before the cast.
    return static_cast<std::time_t>(daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
                                    t.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<CivilTime> readFixdate(std::string_view text)
{
    DateReader in(text);
    CivilTime t;
    int weekday = 0;
    // The weekday must be a valid name, but it is not checked against the date.
    in.oneOf(kShortDays, weekday) && in.literal(", ") && in.digits(2, t.day) && in.literal(" ") &&
        in.oneOf(kMonths, t.month) && in.literal(" ") && in.digits(4, t.year) && in.literal(" ") &&
        in.time(t.hour, t.minute, t.second) && in.literal(" GMT");
    if (!in.atEnd())
        return std::nullopt;
    ++t.month;
    return t;
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year that would be more
// than 50 years ahead is the latest past year with those digits.
std::optional<CivilTime> readRfc850(std::string_view text, int currentYear)
{
    DateReader in(text);
    CivilTime t;
    int weekday = 0;
    int shortYear = 0;
    in.oneOf(kLongDays, weekday) && in.literal(", ") && in.digits(2, t.day) && in.literal("-") &&
        in.oneOf(kMonths, t.month) && in.literal("-") && in.digits(2, shortYear) && in.literal(" ") &&
        in.time(t.hour, t.minute, t.second) && in.literal(" GMT");
    if (!in.atEnd())
        return std::nullopt;
    ++t.month;
    // Rounds the current year down to its century and adds the two digits. With a current year of
    // 2030, 94 gives 2094, which is over 2080 and so becomes 1994, while 50 gives 2050 and stays.
    t.year = currentYear / 100 * 100 + shortYear;
    if (t.year > currentYear + 50)
        t.year -= 100;
    return t;
}

// "Sun Nov  6 08:49:37 1994": the day is two digits or a space and one.
std::optional<CivilTime> readAsctime(std::string_view text)
{
    DateReader in(text);
    CivilTime t;
    int weekday = 0;
    in.oneOf(kShortDays, weekday) && in.literal(" ") && in.oneOf(kMonths, t.month) && in.literal(" ");
    if (!in.ok())
        return std::nullopt;
    // A padding space then one digit, as in " 6", gives day 6; otherwise exactly two digits such
    // as "06" or "16" are read.
    if (in.peek() == ' ') {
        in.skip();
        in.digits(1, t.day);
    } else {
        in.digits(2, t.day);
    }
    in.literal(" ") && in.time(t.hour, t.minute, t.second) && in.literal(" ") && in.digits(4, t.year);
    if (!in.atEnd())
        return std::nullopt;
    ++t.month;
    return t;
}

} // namespace

std::string httpDate(std::time_t seconds)
{
    std::tm utc{};
    // gmtime_r fills UTC fields whatever the local time zone is.
    gmtime_r(&seconds, &utc);
    // (tm_wday + 6) % 7 moves Sunday (0) to index 6 and Monday (1) to index 0 of kShortDays.
    char text[40];
    // Written by hand: strftime's names follow the locale, HTTP's do not.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kShortDays[static_cast<std::size_t>((utc.tm_wday + 6) % 7)].data(), utc.tm_mday,
                  kMonths[static_cast<std::size_t>(utc.tm_mon)].data(), utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::string httpDateOfDay(int day)
{
    // Multiplying the day number by 86400 gives that day's midnight UTC, counting day 0 as
    // 1970-01-01.
    return httpDate(static_cast<std::time_t>(day) * 86400);
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    std::optional<CivilTime> civil;
    // The fourth character tells the forms apart: "Sun," starts the preferred form and "Sun "
    // starts asctime. Anything else, such as a long name like "Sunday,", goes to the RFC 850
    // reader, which rejects whatever it does not match.
    if (text.size() > 3 && text[3] == ',')
        civil = readFixdate(text);
    else if (text.size() > 3 && text[3] == ' ')
        civil = readAsctime(text);
    else {
        // The current year is needed to place a two-digit year, and it is read afresh at each
        // call.
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        civil = readRfc850(text, utc.tm_year + 1900);
    }
    if (!civil)
        return std::nullopt;
    return secondsOf(*civil);
}

} // namespace graphd
