#include "importcommand.h"

#include "day.h"
#include "listfilereader.h"
#include "listimporter.h"
#include "listlimits.h"
#include "optiontable.h"
#include "store.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <unistd.h>

namespace graphd {

namespace {

constexpr std::string_view kImportAbout =
    "Imports daily ranking lists into the store PATH (created when missing).\n"
    "Each FILE is one day's list, one \"rank,domain\" line per site, plain,\n"
    "compressed (gzip, bzip2 or xz) or a zip holding one file; a first line\n"
    "naming the columns (rank or globalrank, domain, site or origin) picks them.\n"
    "The day comes from --date or from a YYYY-MM-DD in the file name, 1990 to\n"
    "2100 and at most tomorrow (UTC) unless --allow-future is given; files may\n"
    "come in any order. Importing a day again replaces it; 'remove' takes a day out.\n"
    "Malformed lines, blank lines among them, are reported as FILE:LINE: reason\n"
    "and skipped; a count of the skipped lines by reason closes each file.\n"
    "A file past --max-bytes or --max-lines is refused whole. Sample data in the\n"
    "store is removed before the first real list goes in. Complete months are\n"
    "then folded into their compact form.\n";

// Exit statuses beyond 0 (all done) and 2 (a usage error).
constexpr int kFileFailed = 1;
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
        .flag("--allow-future", options.allowFuture, "take days later than tomorrow (UTC)")
        .arguments("FILE", options.files);
    return table;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string plural(std::uint64_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

int runImportCommand(const std::vector<std::string> &args)
{
    return runImportCommand(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}

int runImportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool progress)
{
    ImportOptions options;
    options.settings.progress = progress;
    const OptionTable table = importOptionTable(options);
    const std::string epilogue = rankRangeHelp() +
                                 "Exit status: 0 when all is in, 1 when a file failed (its day is left as it\n"
                                 "was), 2 for a mistake on the command line, 3 when every file went in but\n"
                                 "folding a month failed.\n";
    if (const auto status = table.parseOrExit(args, out, err, kImportAbout, epilogue))
        return *status;
    const std::string &dbPath = options.storePath;
    const std::vector<std::string> &files = options.files;

    // Every file's day is settled before anything is written.
    std::vector<int> days;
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
    for (std::size_t i = 0; i < days.size(); ++i)
        if (!isImportableDay(days[i]))
            return table.usageError(err, files[i] + ": the day " + isoDay(days[i]) + " is outside the years " +
                                             std::to_string(kFirstImportableYear) + " to " +
                                             std::to_string(kLastImportableYear));
    // A day far ahead is almost always a typo in a file name; it would move
    // every chart's window and fold every month before it.
    const int tomorrow = todayUtc() + 1;
    for (std::size_t i = 0; i < days.size(); ++i)
        if (days[i] > tomorrow && !options.allowFuture)
            return table.usageError(err, files[i] + ": the day " + isoDay(days[i]) + " is later than tomorrow (" +
                                             isoDay(tomorrow) + ", UTC); give --allow-future to import it");

    const auto started = std::chrono::steady_clock::now();
    std::optional<Store> store;
    try {
        store.emplace(Store::openForWriting(dbPath));
    } catch (const StoreError &error) {
        err << "sitegauge-graphd import: " << error.what() << "\n";
        return 1;
    }

    ListImporter importer(*store, options.settings, err);
    std::set<int> importedDays;
    std::uint64_t lines = 0, ranks = 0, skipped = 0, newDomains = 0;
    int failures = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto fileStarted = std::chrono::steady_clock::now();
        try {
            const FileImportResult result = importer.importFile(files[i], days[i]);
            importedDays.insert(result.day);
            lines += result.lines;
            ranks += result.ranks;
            skipped += result.skipped;
            newDomains += result.newDomains;
            if (result.removedSample)
                out << dbPath << ": the sample data was removed; the store holds imported lists now\n";
            out << result.path << ": " << isoDay(result.day) << ", " << plural(result.lines, "line", "lines") << ", "
                << plural(result.ranks, "rank", "ranks") << " stored, " << plural(result.skipped, "line", "lines")
                << " skipped";
            if (result.beyondTop)
                out << ", " << result.beyondTop << " beyond --top";
            if (result.duplicates)
                out << ", " << plural(result.duplicates, "duplicate", "duplicates");
            // Flushed line by line: a long run into a log shows how far it got.
            out << " (" << static_cast<int>(secondsSince(fileStarted) * 1000) << " ms)" << std::endl;
        } catch (const std::exception &error) {
            // ImportError or StoreError: this file's day is unchanged; go on with the next.
            err << "sitegauge-graphd import: " << error.what() << "\n";
            ++failures;
        }
    }

    std::string foldFailure;
    std::vector<int> months;
    std::size_t monthsReported = 0;
    try {
        months = store->monthsToFold();
        store->foldCompleteMonths(FoldPace::Sliced, [&](const FoldProgress &fold) {
            ++monthsReported;
            const std::string month = isoDay(fold.firstDayOfMonth).substr(0, 7);
            if (fold.done())
                out << dbPath << ": folded " << month << std::endl;
            else
                out << dbPath << ": folding " << month << ", domains up to " << fold.foldedUpTo << " of "
                    << fold.largestId << " done" << std::endl;
        });
    } catch (const StoreError &error) {
        // Each month folds in its own transaction: the days stay readable
        // day by day, and the next import folds them.
        const std::string month =
            monthsReported < months.size() ? isoDay(months[monthsReported]).substr(0, 7) : std::string("a month");
        foldFailure = "folding " + month + " failed";
        err << "sitegauge-graphd import: " << dbPath << ": " << foldFailure << ": " << error.what()
            << " (the days stay readable; the next import folds them)\n";
    }

    out << "Imported " << plural(importedDays.size(), "day", "days") << ", " << plural(lines, "line", "lines") << ", "
        << plural(ranks, "rank", "ranks") << ", " << plural(newDomains, "new domain", "new domains") << ", "
        << plural(skipped, "line", "lines") << " skipped";
    if (failures)
        out << "; " << plural(failures, "file", "files") << " failed";
    else if (!foldFailure.empty())
        out << "; every file went in, but " << foldFailure;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", secondsSince(started));
    out << " in " << seconds << " s\n";
    if (failures)
        return kFileFailed;
    return foldFailure.empty() ? 0 : kFoldFailed;
}

} // namespace graphd
