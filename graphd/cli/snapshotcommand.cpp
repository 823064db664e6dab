/*
 * Runs the `snapshot` command: it parses --db and --to, writes a one-file copy with StoreSnapshot,
 * and prints the day count, the newest day, the size and the time taken. While the copy is being
 * written, ShutdownSignals turns SIGINT or SIGTERM into cancel() on the snapshot, and the previous
 * handlers come back when the command returns.
 */
#include "snapshotcommand.h"

#include "commandrun.h"
#include "day.h"
#include "optiontable.h"
#include "shutdownsignals.h"
#include "storesnapshot.h"
#include "text.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace graphd {

namespace {

constexpr std::string_view kSnapshotAbout =
    "Writes a copy of the store STORE to FILE, for a replica to serve. STORE may\n"
    "be serving and importing meanwhile: the copy holds the store as of one\n"
    "commit, every day in it whole. It is one file (no -wal or -shm files go\n"
    "with it), so a service that may only read its folder opens it as it is.\n"
    "The copy is written under a temporary name in FILE's folder, flushed to\n"
    "disk and then renamed to FILE: a service reading FILE goes from the old\n"
    "file to the new one whole. On failure, or when stopped by SIGINT or\n"
    "SIGTERM, FILE stays as it was and the temporary file is removed.\n"
    "\n"
    "Publish a store to replicas by copying the snapshot next to the served\n"
    "file and renaming it over that file; never copy over a served file.\n";

// Everything `snapshot` is told on its command line.
struct SnapshotOptions
{
    std::string storePath;
    std::string targetPath;
};

OptionTable snapshotOptionTable(SnapshotOptions &options)
{
    OptionTable table("snapshot");
    // Both options are required; parsing fails when either is missing.
    table.text("--db", "STORE", options.storePath, "the store to copy").required();
    table.text("--to", "FILE", options.targetPath, "where the copy goes (replaced when it exists)").required();
    return table;
}

// Bytes as MiB with one decimal: 1572864 gives "1.5 MiB". Even the largest 64-bit count fits the
// 32-byte buffer in this form.
std::string mebibytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

int runSnapshotCommand(const std::vector<std::string> &args)
{
    return runSnapshotCommand(args, std::cout, std::cerr);
}

int runSnapshotCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    return runCommand<SnapshotOptions>(
        args, out, err, snapshotOptionTable, kSnapshotAbout, {},
        [&](const SnapshotOptions &options, const OptionTable &) {
            const std::string &storePath = options.storePath;
            const std::string &targetPath = options.targetPath;
            // The clock starts before the snapshot is constructed, so the reported time includes
            // opening the store.
            const auto start = std::chrono::steady_clock::now();
            StoreSnapshot snapshot(storePath, targetPath);
            // A stop signal interrupts the copy, which then cleans up after itself.
            const ShutdownSignals signals([&snapshot](int) { snapshot.cancel(); });
            const SnapshotSummary summary = snapshot.write();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char took[32];
            // Seconds with two decimals, for example "0.37 s".
            std::snprintf(took, sizeof took, "%.2f s", seconds);
            out << targetPath << ": snapshot of " << storePath << ", " << counted(summary.days, "day", "days");
            // Empty when the copy holds no days, and the range is then left out of the line.
            if (summary.newestDay)
                out << " up to " << isoDay(*summary.newestDay);
            out << ", " << mebibytes(summary.bytes) << ", in " << took << "\n";
            return 0;
        });
}

} // namespace graphd
