#include "samplecommand.h"

#include "commandline.h"
#include "day.h"
#include "samplehistories.h"
#include "store.h"

#include <chrono>
#include <iostream>

namespace graphd {

namespace {

constexpr const char *sampleUsage =
    "Usage: sitegauge-graphd sample --db PATH [--end YYYY-MM-DD]\n"
    "\n"
    "Fills the store PATH with made-up rank histories for about forty domains\n"
    "(google.com, yahoo.com, msn.com and baidu.com among them) over the five\n"
    "years ending today, or on the --end day. The store is marked as sample\n"
    "data, and charts drawn from it say so. Earlier sample data in PATH is\n"
    "replaced; a store holding imported lists is left alone.\n"
    "\n"
    "Options:\n"
    "  --db PATH            the store to fill (created when missing)\n"
    "  --end YYYY-MM-DD     the newest day of the histories (default: today, UTC)\n"
    "  --help               show this text\n";

} // namespace

int runSampleCommand(const std::vector<std::string> &args)
{
    return runSampleCommand(args, std::cout, std::cerr);
}

int runSampleCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    CommandLine line(args);
    std::string dbPath;
    std::string endText;
    bool haveEnd = false;
    while (!line.atEnd()) {
        if (line.takeFlag("--help") || line.takeFlag("-h")) {
            out << sampleUsage;
            return 0;
        }
        if (line.takeOption("--db", dbPath))
            continue;
        if (line.takeOption("--end", endText)) {
            haveEnd = true;
            continue;
        }
        if (!line.error().empty())
            return usageError(err, "sample", line.error());
        return usageError(err, "sample", "unexpected argument '" + line.peek() + "'");
    }
    if (dbPath.empty())
        return usageError(err, "sample", "--db PATH is required");

    int endDay = todayUtc();
    if (haveEnd) {
        const auto parsed = parseIsoDay(endText);
        if (!parsed)
            return usageError(err, "sample", "--end '" + endText + "' is not a date in the form YYYY-MM-DD");
        endDay = *parsed;
    }

    try {
        const auto started = std::chrono::steady_clock::now();
        Store store = Store::openForWriting(dbPath);
        fillSampleStore(store, endDay);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        out << dbPath << ": sample data for " << store.domainCount() << " domains, " << store.rankCount()
            << " ranks, " << isoDay(*store.oldestDay()) << " to " << isoDay(*store.newestDay()) << " ("
            << static_cast<int>(elapsed * 1000) << " ms)\n";
        return 0;
    } catch (const StoreError &error) {
        err << "sitegauge-graphd sample: " << error.what() << "\n";
        return 1;
    }
}

} // namespace graphd
