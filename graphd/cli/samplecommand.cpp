/*
 * Runs the `sample` command: the option table fills SampleOptions from the words, and runCommand
 * hands those to the lambda, which fills the store and prints one summary line. The summary's
 * counts and day range are read back from the store after filling, so they report what the store
 * holds rather than what was asked for.
 */
#include "samplecommand.h"

#include "commandrun.h"
#include "day.h"
#include "optiontable.h"
#include "samplehistories.h"
#include "storewriter.h"

#include <chrono>
#include <iostream>
#include <optional>

namespace graphd {

namespace {

constexpr std::string_view kSampleAbout = "Fills the store PATH with made-up rank histories for about forty domains\n"
                                          "(google.com, yahoo.com, msn.com and baidu.com among them) over the five\n"
                                          "years ending today, or on the --end day. The store is marked as sample\n"
                                          "data, and charts drawn from it say so. Earlier sample data in PATH is\n"
                                          "replaced; a store holding imported lists is left alone.\n";

// Everything `sample` is told on its command line.
struct SampleOptions
{
    std::string storePath;
    std::optional<int> endDay; // none: today, UTC
};

OptionTable sampleOptionTable(SampleOptions &options)
{
    // Only --db is required. defaultShownAs changes only the help text of --end: the field stays
    // unset until the command runs.
    OptionTable table("sample");
    table.text("--db", "PATH", options.storePath, "the store to fill (created when missing)")
        .required()
        .day("--end", options.endDay, "the newest day of the histories")
        .defaultShownAs("today, UTC");
    return table;
}

} // namespace

int runSampleCommand(const std::vector<std::string> &args)
{
    return runSampleCommand(args, std::cout, std::cerr);
}

int runSampleCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    return runCommand<SampleOptions>(
        args, out, err, sampleOptionTable, kSampleAbout, {}, [&](const SampleOptions &options, const OptionTable &) {
            const std::string &dbPath = options.storePath;
            // Today is read once, so every history ends on the same day even when filling runs
            // past midnight.
            const int endDay = options.endDay.value_or(todayUtc());
            // The steady clock is used so that a change of wall-clock time during the fill cannot
            // skew the duration.
            const auto started = std::chrono::steady_clock::now();
            StoreWriter store = StoreWriter::open(dbPath);
            fillSampleStore(store, endDay);
            const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Milliseconds are truncated, not rounded: 1.2349 s prints as 1234 ms.
            out << dbPath << ": sample data for " << store.domainCount() << " domains, " << store.rankCount()
                << " ranks, " << isoDay(*store.oldestDay()) << " to " << isoDay(*store.newestDay()) << " ("
                << static_cast<int>(elapsed * 1000) << " ms)\n";
            return 0;
        });
}

} // namespace graphd
