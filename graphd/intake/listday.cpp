/*
 * Finds the day a list file's name carries and bounds a day by its calendar year, through
 * parseIsoDay and civilFromDay.
 */
#include "listday.h"

#include "day.h"

namespace graphd {

std::optional<int> dayInFileName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Tries each 10-character window. In "top-2024-01-15.csv", the window at 4 is returned if
    // parseIsoDay accepts it, since a '-' comes before it and a '.' after.
    for (std::size_t i = 0; i + 10 <= name.size(); ++i) {
        if (auto day = parseIsoDay(name.substr(i, 10))) {
            // Not part of a longer run of digits (such as "12024-01-015").
            const bool digitBefore = i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9';
            const bool digitAfter = i + 10 < name.size() && name[i + 10] >= '0' && name[i + 10] <= '9';
            if (!digitBefore && !digitAfter)
                return day;
        }
    }
    return std::nullopt;
}

bool isImportableDay(int day)
{
    const int year = civilFromDay(day).year;
    return year >= kFirstImportableYear && year <= kLastImportableYear;
}

} // namespace graphd
