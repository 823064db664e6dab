/*
 * Converts between day numbers and month indexes counted from 1970-01, going through the civil
 * date helpers.
 */
#include "chunkkeys.h"

#include "day.h"

namespace graphd {

int monthIndexOf(int day)
{
    const CivilDate date = civilFromDay(day);
    return (date.year - 1970) * 12 + static_cast<int>(date.month) - 1;
}

int firstDayOfMonthIndex(int monthIndex)
{
    // Floor division for negative indexes: index -1 gives (-12)/12 = -1, so year 1969 and month
    // 12.
    const int year = 1970 + (monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12);
    const int month = monthIndex - (year - 1970) * 12 + 1;
    return dayFromCivil(year, static_cast<unsigned>(month), 1);
}

} // namespace graphd
