#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd migrate --db PATH`: converts a store written by an
// earlier version to the current format and brings its names under the
// naming rule, in place and in one transaction.
// Returns 0 when done (or nothing to do), 2 for a usage error, 1 on failure.
int runMigrateCommand(const std::vector<std::string> &args);
int runMigrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace graphd
