/*
 * Runs the import subcommand. Options are read through an option table, and each file's day is
 * settled before the store is opened. The files then go in one at a time, complete months are
 * folded, and a totals line closes the run. A day that cannot be settled stops everything with a
 * usage error before anything is written. A file that fails is reported and passed over, its day
 * left as it was, while the rest go on. ImportTotals is the record shared by importFiles,
 * foldMonths and reportTotals, and the exit status is taken from it, a failed file outranking a
 * failed fold.
 */
#include "importcommand.h"

#include "commandrun.h"
#include "day.h"
#include "listfilereader.h"
#include "listimporter.h"
#include "listlimits.h"
#include "optiontable.h"
#include "progressbardisplay.h"
#include "storewriter.h"
#include "text.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <unistd.h>

namespace graphd {

namespace {

// Printed as the description in --help; the limits it names are the options declared in
// importOptionTable.
constexpr std::string_view kImportAbout =
    "Imports daily ranking lists into the store PATH (created when missing).\n"
    "Each FILE is one day's list, one \"rank,domain\" line per site, plain,\n"
    "compressed (gzip, bzip2 or xz) or a zip holding one file (a tar, zstd, a\n"
    "zip inside a zip and the like are refused by name); a first line\n"
    "naming the columns (rank or globalrank, domain, site or origin) picks them.\n"
    "The day comes from --date or from a YYYY-MM-DD in the file name, 1990 to\n"
    "2100 and at most tomorrow (UTC) unless --allow-future is given; files may\n"
    "come in any order. Importing a day again replaces it; 'remove' takes a day out.\n"
    "Malformed lines, blank lines among them, are reported as FILE:LINE: reason\n"
    "(the first 10 of a file) and skipped; a count of the skipped lines by reason,\n"
    "and of those not shown, closes each file. A file past --max-bytes or\n"
    "--max-lines, or with more malformed lines than both --max-malformed and\n"
    "--max-malformed-percent allow, is refused whole; so is a list that would keep\n"
    "less than --min-kept-percent of the ranks its day holds, unless --replace is\n"
    "given. Sample data in the\n"
    "store is removed before the first real list goes in. Complete months are\n"
    "then folded into their compact form.\n";

// Exit statuses beyond 0 (all done) and 2 (a usage error).
constexpr int kFileFailed = 1;
// Kept apart from 1 so that a caller can tell every list is stored and only the fold is left,
// which the next import runs.
constexpr int kFoldFailed = 3;

// Everything `import` is told on its command line.
struct ImportOptions
{
    std::string storePath;
    std::optional<int> day;
    std::vector<std::string> files;
    bool allowFuture = false;
    ImportSettings settings;
};

// Each option is bound to a field of `options`, so parsing the returned table fills that struct,
// as runCommand relies on. The stated ranges bound what each number may be: --top at least 1, the
// percentages 0 to 100.
OptionTable importOptionTable(ImportOptions &options)
{
    OptionTable table("import");
    table.text("--db", "PATH", options.storePath, "the store to import into")
        .required()
        .day("--date", options.day, "the day of the list (one FILE only)")
        .number("--top", "N", wholeNumber(options.settings.top), {1, 999'999'999, "ranks"}, "keep ranks 1 to N only")
        .number(kMaxBytesOption, "N", wholeNumber(options.settings.limits.maxBytes), {1, 2'147'483'647, "bytes"},
                "refuse a file holding more than N bytes once decompressed")
        .number(kMaxLinesOption, "N", wholeNumber(options.settings.limits.maxLines), {1, 2'147'483'647, "lines"},
                "refuse a file of more than N lines")
        .number(kMaxMalformedOption, "N", wholeNumber(options.settings.malformed.lines), {0, 2'147'483'647, "lines"},
                "refuse a file of more than N malformed lines, when they are over the share below too (1000)")
        .number(kMaxMalformedPercentOption, "P", wholeNumber(options.settings.malformed.percent), {0, 100, "percent"},
                "refuse a file whose malformed lines are over P% of its lines, when over the count above too (1)")
        .number(kMinKeptPercentOption, "P", wholeNumber(options.settings.minKeptPercent), {0, 100, "percent"},
                "refuse a list that would keep less than P% of the ranks its day holds (50)")
        .flag(kReplaceOption, options.settings.replace, "replace a day whatever share of its ranks the list keeps")
        .flag("--allow-future", options.allowFuture, "take days later than tomorrow (UTC)")
        .arguments("FILE", options.files);
    return table;
}

// Measured on the steady clock, so a change to the system clock cannot make a duration negative.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every file's day, settled before anything is written; a usage error's
// status when one cannot be.
std::optional<int> settleDays(const ImportOptions &options, const OptionTable &table, std::ostream &err,
                              std::vector<int> &days)
{
    const std::vector<std::string> &files = options.files;
    // With --date there is one day for the one file; otherwise each file name must carry its own
    // date. Both ways fill `days` in file order, index for index.
    if (options.day) {
        if (files.size() > 1)
            return table.usageError(err, "--date gives the day of one file, but " + std::to_string(files.size()) +
                                             " files were given (put the date in each file's name instead)");
        days.push_back(*options.day);
    } else {
        for (const std::string &file : files) {
            const auto day = dayInFileName(file);
            if (!day)
                return table.usageError(err, file + ": no YYYY-MM-DD date in the file name; give the day with --date");
            days.push_back(*day);
        }
    }
    // Every day is checked before any file is read, so one bad name refuses the whole run rather
    // than leaving it half imported.
    for (std::size_t i = 0; i < days.size(); ++i)
        if (!isImportableDay(days[i]))
            return table.usageError(err, files[i] + ": the day " + isoDay(days[i]) + " is outside the years " +
                                             std::to_string(kFirstImportableYear) + " to " +
                                             std::to_string(kLastImportableYear));
    // A day far ahead is almost always a typo in a file name; it would move
    // every chart's window and fold every month before it.
    const int tomorrow = todayUtc() + 1;
    // Tomorrow, not today, is the limit: if todayUtc() is day N, a list for day N+1 passes, while
    // one for N+2 needs --allow-future.
    for (std::size_t i = 0; i < days.size(); ++i)
        if (days[i] > tomorrow && !options.allowFuture)
            return table.usageError(err, files[i] + ": the day " + isoDay(days[i]) + " is later than tomorrow (" +
                                             isoDay(tomorrow) + ", UTC); give --allow-future to import it");
    return std::nullopt;
}

// What the whole run brought in, for its closing line.
struct ImportTotals
{
    // A set, so a day imported from two files counts once in the closing line.
    std::set<int> days;
    std::uint64_t lines = 0, ranks = 0, skipped = 0, newDomains = 0;
    // Files whose import threw; any at all makes the status 1.
    int failures = 0;
    // Empty unless folding failed; otherwise the same text appears in the error message and in the
    // closing line.
    std::string foldFailure;
};

// One line per file on `out`, while errors go to `err`. The beyond-top and duplicate counts are
// added only when they are nonzero.
void reportFile(const FileImportResult &result, const std::string &dbPath, double seconds, std::ostream &out)
{
    if (result.removedSample)
        out << dbPath << ": the sample data was removed; the store holds imported lists now\n";
    out << result.path << ": " << isoDay(result.day) << ", " << counted(result.lines, "line", "lines") << ", "
        << counted(result.ranks, "rank", "ranks") << " stored, " << counted(result.skipped, "line", "lines")
        << " skipped";
    if (result.beyondTop)
        out << ", " << result.beyondTop << " beyond --top";
    if (result.duplicates)
        out << ", " << counted(result.duplicates, "duplicate", "duplicates");
    // Flushed line by line: a long run into a log shows how far it got.
    out << " (" << static_cast<int>(seconds * 1000) << " ms)" << std::endl;
}

// Feeds the files to one ListImporter in the order given, each with the day settled for it at the
// same index. The bar is handed over only when `progress` is set.
void importFiles(StoreWriter &store, const ImportOptions &options, const std::vector<int> &days, bool progress,
                 std::ostream &out, std::ostream &err, ImportTotals &totals)
{
    ProgressBarDisplay bar(err);
    ListImporter importer(store, options.settings, err, progress ? &bar : nullptr);
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const auto fileStarted = std::chrono::steady_clock::now();
        try {
            // Totals grow only after a file succeeds, so a failed file adds nothing to the counts.
            const FileImportResult result = importer.importFile(options.files[i], days[i]);
            totals.days.insert(result.day);
            totals.lines += result.lines;
            totals.ranks += result.ranks;
            totals.skipped += result.skipped;
            totals.newDomains += result.newDomains;
            reportFile(result, options.storePath, secondsSince(fileStarted), out);
        } catch (const std::exception &error) {
            // ImportError or StoreError: this file's day is unchanged; go on with the next.
            err << "sitegauge-graphd import: " << error.what() << "\n";
            ++totals.failures;
        }
    }
}

// Each month folds in its own transaction: when one fails, the days stay
// readable day by day, and the next import folds them.
void foldMonths(StoreWriter &store, const std::string &dbPath, std::ostream &out, std::ostream &err,
                ImportTotals &totals)
{
    // The months are read before folding starts, so that the failure message can name one of them.
    std::vector<int> months;
    std::size_t monthsReported = 0;
    try {
        months = store.monthsToFold();
        store.foldCompleteMonths(FoldPace::Sliced, [&](const FoldProgress &fold) {
            ++monthsReported;
            // isoDay gives YYYY-MM-DD; its first seven characters are the month, YYYY-MM.
            const std::string month = isoDay(fold.firstDayOfMonth).substr(0, 7);
            if (fold.done())
                out << dbPath << ": folded " << month << std::endl;
            else
                out << dbPath << ": folding " << month << ", domains up to " << fold.foldedUpTo << " of "
                    << fold.largestId << " done" << std::endl;
        });
    } catch (const StoreError &error) {
        // Past the end of `months`, the failed month cannot be named, and a general wording is
        // used instead.
        const std::string month =
            monthsReported < months.size() ? isoDay(months[monthsReported]).substr(0, 7) : std::string("a month");
        totals.foldFailure = "folding " + month + " failed";
        err << "sitegauge-graphd import: " << dbPath << ": " << totals.foldFailure << ": " << error.what()
            << " (the days stay readable; the next import folds them)\n";
    }
}

// Builds the closing line and picks the status from the same totals: any failed file gives 1, else
// a fold failure gives 3, else 0. The fold failure is mentioned only when no file failed.
int reportTotals(const ImportTotals &totals, double seconds, std::ostream &out)
{
    out << "Imported " << counted(totals.days.size(), "day", "days") << ", " << counted(totals.lines, "line", "lines")
        << ", " << counted(totals.ranks, "rank", "ranks") << ", "
        << counted(totals.newDomains, "new domain", "new domains") << ", " << counted(totals.skipped, "line", "lines")
        << " skipped";
    if (totals.failures)
        out << "; " << counted(totals.failures, "file", "files") << " failed";
    else if (!totals.foldFailure.empty())
        out << "; every file went in, but " << totals.foldFailure;
    // Two decimals: a run of 1.2345 s shows as "1.23".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    out << " in " << text << " s\n";
    if (totals.failures)
        return kFileFailed;
    return totals.foldFailure.empty() ? 0 : kFoldFailed;
}

} // namespace

int runImportCommand(const std::vector<std::string> &args)
{
    // The progress bar is drawn only when stderr is a terminal, so output redirected to a file
    // gets no bar updates.
    return runImportCommand(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}

int runImportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool progress)
{
    const std::string epilogue = rankRangeHelp() +
                                 "Exit status: 0 when all is in, 1 when a file failed (its day is left as it\n"
                                 "was), 2 for a mistake on the command line, 3 when every file went in but\n"
                                 "folding a month failed.\n";
    // runCommand answers --help and usage errors before this lambda runs, and turns an exception
    // thrown from it into status 1.
    return runCommand<ImportOptions>(args, out, err, importOptionTable, kImportAbout, epilogue,
                                     [&](const ImportOptions &options, const OptionTable &table) {
                                         std::vector<int> days;
                                         // Days are settled before the store is opened, so a usage
                                         // error leaves PATH untouched.
                                         if (const auto status = settleDays(options, table, err, days))
                                             return *status;
                                         // The clock starts after settling, so the closing time
                                         // covers opening the store, importing and folding.
                                         const auto started = std::chrono::steady_clock::now();
                                         StoreWriter store = StoreWriter::open(
                                             options.storePath); // a StoreError: status 1, as a failed file
                                         ImportTotals totals;
                                         importFiles(store, options, days, progress, out, err, totals);
                                         // Folding runs even when some files failed, so the months
                                         // that the good files completed are still folded.
                                         foldMonths(store, options.storePath, out, err, totals);
                                         return reportTotals(totals, secondsSince(started), out);
                                     });
}

} // namespace graphd
