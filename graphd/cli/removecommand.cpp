/*
 * Implements the `remove` subcommand. The --date days are sorted and deduplicated. The store is
 * opened for reading so that a wrong path fails, then opened for writing, and the days are removed
 * in one call. The command then prints one line naming the removed days and folds the months that
 * are now complete, printing a line for each month folded.
 */
#include "removecommand.h"

#include "commandrun.h"
#include "day.h"
#include "optiontable.h"
#include "storereader.h"
#include "storewriter.h"
#include "text.h"

#include <algorithm>
#include <iostream>
#include <optional>

namespace graphd {

namespace {

constexpr std::string_view kRemoveAbout = "Takes the lists of the given days out of the store STORE, as if they had\n"
                                          "never been imported: every site's history loses those days, and months\n"
                                          "already folded are folded again without them. All the days go in one\n"
                                          "transaction: when the store lacks any of them, that day is named and\n"
                                          "nothing is removed, so a mistyped day never half-applies.\n";

// Everything `remove` is told on its command line.
struct RemoveOptions
{
    std::string storePath;
    std::vector<int> days;
};

OptionTable removeOptionTable(RemoveOptions &options)
{
    OptionTable table("remove");
    table.text("--db", "STORE", options.storePath, "the store to take days out of")
        .required()
        .days("--date", options.days, "a day to remove; give it once for each day")
        .required();
    return table;
}

} // namespace

int runRemoveCommand(const std::vector<std::string> &args)
{
    return runRemoveCommand(args, std::cout, std::cerr);
}

int runRemoveCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    return runCommand<RemoveOptions>(
        args, out, err, removeOptionTable, kRemoveAbout, {}, [&](const RemoveOptions &options, const OptionTable &) {
            // Sorting and std::unique drop repeated days, which std::unique needs adjacent. Days
            // 19783, 19782, 19783 become 19782, 19783, and both the removal and the printed line
            // use that order.
            std::vector<int> days = options.days;
            std::sort(days.begin(), days.end());
            days.erase(std::unique(days.begin(), days.end()), days.end());
            // Opening for writing would make a missing store: a typo in the
            // path is an error here, not an empty store.
            {
                StoreReader::open(options.storePath);
            }
            StoreWriter store = StoreWriter::open(options.storePath);
            // All days go in one call, so a day the store lacks stops the command before anything
            // is removed.
            store.removeDays(days);
            std::string named;
            for (int day : days)
                named += (named.empty() ? "" : ", ") + isoDay(day);
            out << options.storePath << ": removed " << counted(days.size(), "day", "days") << ": " << named
                << std::endl;
            // The newest day may have moved back; months it leaves complete fold now.
            store.foldCompleteMonths(FoldPace::Whole, [&](const FoldProgress &fold) {
                // Progress may be reported while a month is still folding; only a finished month
                // prints, with isoDay cut to its first seven characters (YYYY-MM).
                if (fold.done())
                    out << options.storePath << ": folded " << isoDay(fold.firstDayOfMonth).substr(0, 7) << std::endl;
            });
            return 0;
        });
}

} // namespace graphd
