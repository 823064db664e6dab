#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd import --db PATH [--date YYYY-MM-DD] [--top N] FILE...`:
// each FILE is one day's "rank,domain" list, plain or compressed. `args`
// are the words after "import". Returns 0 when every file was imported, 2 for
// a usage error and 1 when a file or the store failed.
int runImportCommand(const std::vector<std::string> &args);
// The same writing to the given streams; `progress` draws a progress bar on `err`.
int runImportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool progress = false);

} // namespace graphd
