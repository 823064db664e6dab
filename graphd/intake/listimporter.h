#pragma once

#include "domainidcache.h"
#include "faulttally.h"
#include "hugepageallocator.h"
#include "importprogress.h"
#include "listday.h"
#include "listfilereader.h"
#include "listlimits.h"
#include "storewriter.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

// Malformed lines shown one by one; all are counted, and the count of those
// not shown is given.
inline constexpr std::size_t kReportedLinesPerFile = 10;

struct ImportSettings
{
    std::optional<int> top; // keep ranks 1..top only
    std::size_t reportedLinesPerFile = kReportedLinesPerFile;
    ListLimits limits;                                     // what one file may hold once decompressed
    MalformedLimit malformed;                              // past it, a file is refused whole
    std::uint64_t minKeptPercent = kDefaultMinKeptPercent; // of a day's ranks, when it is imported again
    bool replace = false;                                  // no such share asked
};

// What one file brought in.
struct FileImportResult
{
    std::string path;
    int day = 0;
    std::uint64_t lines = 0;      // lines read
    std::uint64_t ranks = 0;      // ranks stored for the day
    std::uint64_t skipped = 0;    // malformed lines
    std::string skippedKinds;     // how many of each kind: "12 ranks too large, 1 blank line"
    bool unterminated = false;    // the last line had no line end
    std::uint64_t beyondTop = 0;  // good lines left out by --top
    std::uint64_t duplicates = 0; // a domain listed again the same day (the best rank is kept)
    std::uint64_t newDomains = 0; // domains the store did not know before
    bool removedSample = false;   // the store's sample data was cleared first
};

// Imports daily list files into a store, one transaction a file: the day's
// earlier ranks are replaced, or nothing changes when the file fails.
// Malformed lines go to `messages` as "FILE:LINE: reason" (the first
// reportedLinesPerFile of them), then "FILE: N lines skipped: " and a count
// of each kind and of the lines not shown; blank lines are malformed ones,
// and the header is looked for on the first line that is not blank. A file
// whose malformed lines pass settings.malformed, or that would keep less than
// settings.minKeptPercent of the ranks its day holds, is refused whole.
class ListImporter
{
public:
    // `progress`, when given, hears how far each file is read.
    ListImporter(StoreWriter &store, ImportSettings settings, std::ostream &messages,
                 ImportProgress *progress = nullptr);

    // Throws ImportError (the file, refused whole) or StoreError (the store,
    // a full disk say); either message names the file and ends "day
    // YYYY-MM-DD left as it was", and the day is then unchanged.
    FileImportResult importFile(const std::string &path, int day);

private:
    // A name's first 16 bytes, big-endian and zero-padded, and its length.
    // Names hold no NUL, so keys order like their names, and two names of at
    // most 16 bytes with equal keys are equal: most comparisons stop here.
    struct NameKey
    {
        std::uint64_t prefix[2];
        std::uint32_t length;

        static NameKey of(std::string_view name);
    };
    // A good line of the file being read.
    struct ListLine
    {
        NameKey key;
        std::uint32_t offset; // of the name in m_lineNames
        int rank;
    };

    void storeRanks(const std::string &path, int day, FileImportResult &result);
    void readRanks(const std::string &path, FileImportResult &result);
    void reportSkipped(const std::string &path, const FileImportResult &result);
    void refuseMostlyMalformed(const std::string &path, const FileImportResult &result) const;
    void refuseShrinkingDay(const std::string &path, int day) const;
    void noteUnterminatedLine(const std::string &path, const ListFileReader::Line &line, FileImportResult &result);
    void addLine(const std::string &path, std::uint64_t number, std::string_view domain, int rank);
    std::string_view nameOf(const ListLine &line) const;
    static int compareNames(const NameKey &a, std::string_view aName, const NameKey &b, std::string_view bName);
    int compareNames(const ListLine &a, const ListLine &b) const;
    void sortLines();
    void dropDuplicateLines(FileImportResult &result);
    bool worthWalking(const std::string &path) const;
    void matchByWalk();
    void matchByLookup();
    std::optional<std::int64_t> knownId(const std::string &domain);
    void addNewDomains(FileImportResult &result);
    void reportLine(const std::string &path, std::uint64_t number, const FaultWords &kind, const std::string &reason,
                    FileImportResult &result);

    template <typename T>
    using BigArray = std::vector<T, HugePageAllocator<T>>;

    StoreWriter &m_store;
    ImportSettings m_settings;
    std::ostream &m_messages;
    // Names looked up one by one (a short list into a big store), kept for
    // the next files of the same run.
    DomainIdCache m_ids;
    bool m_walking = false; // this file's names are matched in one walk of the store's names
    // The file's good lines and their names, packed in one buffer; after the
    // matching, the lines whose names the store lacks.
    BigArray<ListLine> m_lines;
    std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> m_lineNames;
    std::uint64_t m_digest = 0;         // the sum of digestOfRank() over the lines
    BigArray<std::uint32_t> m_rankById; // a walk's matches: the rank of each known id (0: absent)
    // What goes into the store, in domain order.
    BigArray<std::pair<std::int64_t, int>> m_dayRanks;
    ImportProgress *m_progress = nullptr;
    FaultTally m_skipped; // the file's malformed lines by kind
};

} // namespace graphd
