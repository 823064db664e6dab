#pragma once

#include "optiontable.h"

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace graphd {

// What every store subcommand does around its own work: its options read
// from the command line through its table (--help and usage errors answered
// there, status 0 or 2), then `work`; an error `work` throws (a StoreError,
// an ImportError) is reported as "sitegauge-graphd COMMAND: reason", status 1.
template <typename Options>
int runCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
               OptionTable (*tableOf)(Options &), std::string_view about, std::string_view epilogue,
               const std::function<int(const Options &, const OptionTable &)> &work)
{
    Options options;
    const OptionTable table = tableOf(options);
    if (const auto status = table.parseOrExit(args, out, err, about, epilogue))
        return *status;
    try {
        return work(options, table);
    } catch (const std::exception &error) {
        err << "sitegauge-graphd " << table.command() << ": " << error.what() << "\n";
        return 1;
    }
}

} // namespace graphd
