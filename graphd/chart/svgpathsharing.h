#pragma once

#include <string>

namespace graphd {

// The shortest path data worth sharing: below it a reference costs about
// what it saves.
inline constexpr std::size_t kShortestSharedPath = 64;

// The document with every repeat of a path's data (a line and the casing
// under it are one path stroked twice) drawn as a <use> of the path's first
// occurrence, which gains an id: the same picture, the path's bytes once.
// Paths whose data is shorter than kShortestSharedPath stay as they are.
std::string shareRepeatedSvgPaths(const std::string &svg);

} // namespace graphd
