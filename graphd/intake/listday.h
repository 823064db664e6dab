#pragma once

#include <optional>
#include <string_view>

namespace graphd {

// The years a list's day may fall in; other days are refused.
inline constexpr int kFirstImportableYear = 1990;
inline constexpr int kLastImportableYear = 2100;
bool isImportableDay(int day);

// The day named in a file name: the first valid YYYY-MM-DD in its last path part.
std::optional<int> dayInFileName(std::string_view path);

} // namespace graphd
