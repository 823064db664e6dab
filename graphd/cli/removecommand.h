#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd remove --db STORE --date DAY [--date DAY]...`: takes
// days out of a store in one transaction, all or none, folding their months
// again. Returns 0 when done, 2 for a usage error, 1 on failure (a day the
// store does not hold among them: nothing is removed).
int runRemoveCommand(const std::vector<std::string> &args);
int runRemoveCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace graphd
