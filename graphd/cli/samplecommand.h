#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace graphd {

// `sitegauge-graphd sample --db PATH [--end YYYY-MM-DD]`: fills PATH with the
// sample histories (see samplehistories.h) ending today or on --end. `args`
// are the words after "sample". Returns 0 on success, 2 for a usage error and
// 1 when the store cannot be written.
int runSampleCommand(const std::vector<std::string> &args);
int runSampleCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace graphd
