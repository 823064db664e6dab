#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd snapshot --db STORE --to FILE`: a consistent one-file
// copy of a store that may be serving and importing, put in place by rename.
// Returns 0 when written, 2 for a usage error, 1 on failure (FILE untouched).
int runSnapshotCommand(const std::vector<std::string> &args);
int runSnapshotCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace graphd
