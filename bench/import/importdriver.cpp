// The import benchmark's helper:
//   bench_import_driver makelist LINES FILE   writes a made-up daily list
//   bench_import_driver makebomb gzip|zip BYTES FILE
//                                             writes a small file that inflates
//                                             to BYTES: gzip of "1,bomb.example"
//                                             lines, or a zip of one file of 'x'
//                                             without line ends
//   bench_import_driver import ARGS...        runs the importer alone, so the
//                                             benchmark runs before (or without)
//                                             the service's executable
#include "importcommand.h"
#include "splitmix64.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Names of two to five syllables, some with a number, under a spread of
// endings, all distinct: roughly the length and mix of a real top list.
int makeList(long lines, const std::string &path)
{
    // The name generator draws from these two tables. "com" fills eight of the twenty endings, so
    // two names in five end in it.
    static const char *const syllables[] = {"ka",  "lo",  "mi",  "ne", "tor", "vel", "an", "ist",
                                            "qu",  "rex", "sol", "ba", "zen", "ox",  "pi", "dra",
                                            "mon", "ly",  "ter", "ia", "us",  "ko",  "wa", "fi"};
    static const char *const endings[] = {"com", "com", "com",   "com", "com", "com", "com",  "com", "net", "org",
                                          "io",  "de",  "co.uk", "ru",  "jp",  "fr",  "info", "dev", "app", "com.br"};
    // The seed is a constant and is not taken from the clock or the environment.
    graphd::SplitMix64 random(20240501);
    // The modulo keeps each draw in [0, count), so pick(4) gives 0 to 3.
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random.next() % count); };

    std::ofstream out(path, std::ios::binary);
    if (!out) {
        std::cerr << path << ": cannot write\n";
        return 1;
    }
    std::unordered_set<std::string> seen;
    // Makes room for twice LINES names up front, so the set of names already written need not grow
    // while the list is made.
    seen.reserve(static_cast<std::size_t>(lines) * 2);
    std::string name;
    // rank advances only when a name is written, so the file gets exactly LINES lines ranked 1 to
    // LINES, and a repeated name just draws again. When LINES is zero or less, the loop never runs
    // and the file is left empty.
    for (long rank = 1; rank <= lines;) {
        name.clear();
        // 2 + pick(4) gives two to five syllables.
        const std::size_t parts = 2 + pick(4);
        for (std::size_t i = 0; i < parts; ++i)
            name += syllables[pick(std::size(syllables))];
        // One name in five (pick(5) == 0) gets a number from 1 to 999.
        if (pick(5) == 0)
            name += std::to_string(1 + pick(999));
        name += '.';
        name += endings[pick(std::size(endings))];
        // insert reports false for a name already written, and the loop then goes round without
        // using up a rank.
        if (!seen.insert(name).second)
            continue;
        // Each line is "rank,name", with no header line.
        out << rank << ',' << name << '\n';
        ++rank;
    }
    // Output is buffered, so a failed write may only show once close flushes it, which is why the
    // stream is checked again after closing.
    out.close();
    if (!out) {
        std::cerr << path << ": write failed\n";
        return 1;
    }
    return 0;
}

// The text repeated, to `bytes` bytes in all, handed to `write` in 1 MiB pieces.
template <typename Write>
bool writeRepeated(const std::string &unit, std::uint64_t bytes, Write write)
{
    // piece holds as many whole units as fit in 1 MiB (1,048,576 bytes). The 15-byte gzip line
    // fits 69,905 times, which is 1,048,575 bytes, and "x" fits exactly 1,048,576 times.
    std::string piece;
    while (piece.size() + unit.size() <= (1u << 20))
        piece += unit;
    // The last write is cut to what is left, so exactly `bytes` bytes go out, even partway through
    // a unit. Asked for 20 bytes, it writes one 15-byte line and then "1,bom".
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        // The first write that fails ends the loop, and nothing more is written.
        if (!write(piece.data(), n))
            return false;
        left -= n;
    }
    return true;
}

int makeGzipBomb(std::uint64_t bytes, const std::string &path)
{
    // "wb9" opens for writing at zlib's highest level, so the file is as small as it can be beside
    // what it inflates to.
    gzFile file = gzopen(path.c_str(), "wb9");
    if (!file) {
        std::cerr << path << ": cannot write\n";
        return 1;
    }
    // gzwrite returns the count of uncompressed bytes it took, so any other count is taken as a
    // failure.
    const bool written = writeRepeated("1,bomb.example\n", bytes, [&](const char *data, std::size_t n) {
        return gzwrite(file, data, static_cast<unsigned>(n)) == static_cast<int>(n);
    });
    // gzclose runs even after a failed write, so the file is always closed. Its result counts too,
    // because the last compressed data is written there.
    if (gzclose(file) != Z_OK || !written) {
        std::cerr << path << ": write failed\n";
        return 1;
    }
    return 0;
}

int makeZipBomb(std::uint64_t bytes, const std::string &path)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    // Deflate turns the long run of one letter into a small entry.
    archive_write_set_format_option(zip, "zip", "compression", "deflate");
    if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK) {
        std::cerr << path << ": cannot write: " << archive_error_string(zip) << "\n";
        archive_write_free(zip);
        return 1;
    }
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "top-1m.csv");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The header declares the entry's full size before any data, and it matches the `bytes` that
    // writeRepeated then writes.
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes));
    // The data is written only if the header went out, since && stops at the first false.
    bool written = archive_write_header(zip, entry) == ARCHIVE_OK;
    written = written && writeRepeated("x", bytes, [&](const char *data, std::size_t n) {
                  return archive_write_data(zip, data, n) == static_cast<la_ssize_t>(n);
              });
    archive_entry_free(entry);
    // archive_write_close sits on the left of &&, so it runs even when writing failed.
    written = archive_write_close(zip) == ARCHIVE_OK && written;
    archive_write_free(zip);
    if (!written) {
        std::cerr << path << ": write failed\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // argv[0], the program's name, is left out, so args[0] is the command word.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "makelist")
        return makeList(std::stol(args[1]), args[2]);
    if (args.size() == 4 && args[0] == "makebomb" && (args[1] == "gzip" || args[1] == "zip")) {
        const std::uint64_t bytes = std::stoull(args[2]);
        return args[1] == "gzip" ? makeGzipBomb(bytes, args[3]) : makeZipBomb(bytes, args[3]);
    }
    // Whatever follows "import" goes to the importer as it stands.
    if (!args.empty() && args[0] == "import") {
        args.erase(args.begin());
        return graphd::runImportCommand(args);
    }
    // Exit status 2 for any other command line.
    std::cerr << "usage: bench_import_driver makelist LINES FILE | makebomb gzip|zip BYTES FILE | import ARGS...\n";
    return 2;
}
