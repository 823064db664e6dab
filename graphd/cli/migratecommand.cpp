#include "migratecommand.h"

#include "optiontable.h"
#include "store.h"

#include <iostream>

namespace graphd {

namespace {

constexpr std::string_view kMigrateAbout =
    "Converts the store PATH, written by an earlier version of this program, to\n"
    "the current format in place. The conversion is one transaction: stopped\n"
    "half-way, it leaves the store as it was. A store already in the current\n"
    "format is left alone.\n";

// Everything `migrate` is told on its command line.
struct MigrateOptions
{
    std::string storePath;
};

OptionTable migrateOptionTable(MigrateOptions &options)
{
    OptionTable table("migrate");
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
    MigrateOptions options;
    const OptionTable table = migrateOptionTable(options);
    if (const auto status = table.parseOrExit(args, out, err, kMigrateAbout))
        return *status;
    const std::string &dbPath = options.storePath;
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
