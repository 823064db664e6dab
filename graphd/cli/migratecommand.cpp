/*
 * Implements the `migrate` subcommand. runCommand parses --db through the option table and then
 * calls the lambda. The lambda has StoreWriter::migrate convert the store in place. When the
 * result tests false, the store needed nothing and one line says so. Otherwise the store is opened
 * again for reading to count its days, and one summary line goes to `out`, with oddities adding
 * every nonzero count from the report. The lambda itself always returns 0.
 */
#include "migratecommand.h"

#include "commandrun.h"
#include "optiontable.h"
#include "storereader.h"
#include "storewriter.h"
#include "text.h"

#include <iostream>

namespace graphd {

namespace {

constexpr std::string_view kMigrateAbout =
    "Converts the store PATH, written by an earlier version of this program, to\n"
    "the current format in place, and brings the names of any store under the\n"
    "naming rule (\"www.Example.COM.\" is stored as \"example.com\"): names that\n"
    "now mean one site are merged, keeping the best rank of each day, and names\n"
    "that fail the rule are dropped with their ranks. The changes are one\n"
    "transaction: stopped half-way, it leaves the store as it was. A store in the\n"
    "current format whose names all keep to the rule is left alone.\n"
    "Rows that cannot be carried (a rank outside 1 to 2147483647, a rank of no\n"
    "name) are skipped; the closing line counts each kind.\n";

// "; 2 names renamed, 1 merged, ..." for what is not zero.
std::string oddities(const MigrationReport &report)
{
    // The first nonzero entry opens with "; " so the text can follow the day count inside the
    // parentheses; each later entry is joined with ", ". A zero count adds nothing, so an all-zero
    // report gives an empty string and the line closes right after the day count.
    std::string out;
    const auto add = [&out](std::uint64_t count, const std::string &words) {
        if (count)
            out += (out.empty() ? "; " : ", ") + words;
    };
    add(report.namesRenamed, counted(report.namesRenamed, "name renamed", "names renamed") + " to the naming rule");
    add(report.namesMerged, counted(report.namesMerged, "name merged", "names merged") + " into the site it means");
    add(report.namesDropped, counted(report.namesDropped, "name", "names") + " failing the rule dropped");
    // firstOutOfRange puts one offending rank into the line as an example, so the reader sees what
    // was skipped and not only how many.
    add(report.ranksOutOfRange, counted(report.ranksOutOfRange, "rank", "ranks") +
                                    " outside 1 to 2147483647 skipped (such as " +
                                    std::to_string(report.firstOutOfRange) + ")");
    add(report.ranksWithoutDomain, counted(report.ranksWithoutDomain, "rank", "ranks") + " of no name skipped");
    return out;
}

// Everything `migrate` is told on its command line.
struct MigrateOptions
{
    std::string storePath;
};

OptionTable migrateOptionTable(MigrateOptions &options)
{
    OptionTable table("migrate");
    // Marked required, so parse reports a usage error before the lambda runs when --db is missing.
    table.text("--db", "PATH", options.storePath, "the store to convert").required();
    return table;
}

} // namespace

int runMigrateCommand(const std::vector<std::string> &args)
{
    return runMigrateCommand(args, std::cout, std::cerr);
}

int runMigrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    return runCommand<MigrateOptions>(
        args, out, err, migrateOptionTable, kMigrateAbout, {}, [&](const MigrateOptions &options, const OptionTable &) {
            const std::string &dbPath = options.storePath;
            // The report is only read inside this branch, where the condition has shown it holds a
            // value.
            if (const auto report = StoreWriter::migrate(dbPath)) {
                // The days are counted after the migration has finished, so the number describes
                // the converted store.
                const std::size_t days = StoreReader::open(dbPath).days().size();
                out << dbPath
                    << (report->formatConverted ? ": converted to the current format ("
                                                : ": names brought under the naming rule (")
                    << counted(days, "day", "days") << oddities(*report) << ")\n";
            } else
                out << dbPath << ": already in the current format\n";
            return 0;
        });
}

} // namespace graphd
