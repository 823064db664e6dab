#include "migratecommand.h"

#include "commandline.h"
#include "store.h"

#include <iostream>

namespace graphd {

namespace {

constexpr const char *migrateUsage =
    "Usage: sitegauge-graphd migrate --db PATH\n"
    "\n"
    "Converts the store PATH, written by an earlier version of this program, to\n"
    "the current format in place. The conversion is one transaction: stopped\n"
    "half-way, it leaves the store as it was. A store already in the current\n"
    "format is left alone.\n"
    "\n"
    "Options:\n"
    "  --db PATH            the store to convert\n"
    "  --help               show this text\n";

} // namespace

int runMigrateCommand(const std::vector<std::string> &args)
{
    return runMigrateCommand(args, std::cout, std::cerr);
}

int runMigrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    CommandLine line(args);
    std::string dbPath;
    while (!line.atEnd()) {
        if (line.takeFlag("--help") || line.takeFlag("-h")) {
            out << migrateUsage;
            return 0;
        }
        if (line.takeOption("--db", dbPath))
            continue;
        if (!line.error().empty())
            return usageError(err, "migrate", line.error());
        return usageError(err, "migrate", "unknown argument '" + line.peek() + "'");
    }
    if (dbPath.empty())
        return usageError(err, "migrate", "--db PATH is required");
    try {
        if (Store::migrate(dbPath)) {
            const std::size_t days = Store::openForReading(dbPath).days().size();
            out << dbPath << ": converted to the current format (" << days << (days == 1 ? " day" : " days")
                << ")\n";
        } else
            out << dbPath << ": already in the current format\n";
    } catch (const StoreError &error) {
        err << "sitegauge-graphd migrate: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace graphd
