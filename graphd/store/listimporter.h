#pragma once

#include "domainidcache.h"
#include "progressbar.h"
#include "store.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

struct ImportSettings
{
    std::optional<int> top;            // keep ranks 1..top only
    std::size_t reportedLinesPerFile = 10; // malformed lines shown before "... and N more"
    bool progress = false;             // draw a progress bar on the message stream
};

// What one file brought in.
struct FileImportResult
{
    std::string path;
    int day = 0;
    std::uint64_t lines = 0;      // lines read
    std::uint64_t ranks = 0;      // ranks stored for the day
    std::uint64_t skipped = 0;    // malformed lines
    std::uint64_t beyondTop = 0;  // good lines left out by --top
    std::uint64_t duplicates = 0; // a domain listed again the same day (the best rank is kept)
    std::uint64_t newDomains = 0; // domains the store did not know before
    bool removedSample = false;   // the store's sample data was cleared first
};

// The years a list's day may fall in; other days are refused.
inline constexpr int firstImportableYear = 1990;
inline constexpr int lastImportableYear = 2100;
bool isImportableDay(int day);

// The day named in a file name: the first valid YYYY-MM-DD in its last path part.
std::optional<int> dayInFileName(std::string_view path);

// Imports daily list files into a store, one transaction a file: the day's
// earlier ranks are replaced, or nothing changes when the file fails.
// Malformed lines go to `messages` as "FILE:LINE: reason".
class ListImporter
{
public:
    ListImporter(Store &store, ImportSettings settings, std::ostream &messages);

    // Throws ImportError (the file) or StoreError (the store); the day is then unchanged.
    FileImportResult importFile(const std::string &path, int day);

private:
    void readRanks(const std::string &path, FileImportResult &result);
    std::optional<std::int64_t> knownId(const std::string &domain);
    void rememberNewDomainLine(const std::string &domain, int rank, std::uint64_t digest);
    bool worthMerging(const std::string &path) const;
    void sortNewLines();
    void matchKnownDomains();
    void addNewDomains(FileImportResult &result);
    void reportLine(const std::string &path, std::uint64_t number, const std::string &reason,
                    FileImportResult &result);

    Store &m_store;
    ImportSettings m_settings;
    std::ostream &m_messages;
    // Names looked up one by one (a short list into a big store), kept for
    // the next files of the same run.
    DomainIdCache m_ids;
    bool m_merging = false; // this file's names are matched in one walk of the store's names
    // A rank of the file being read, with its share of the day's digest.
    struct ParsedRank
    {
        std::int64_t id;
        int rank;
        std::uint64_t digest;
    };
    std::vector<ParsedRank> m_ranks;
    std::vector<std::pair<std::int64_t, int>> m_dayRanks; // what goes into the store
    // Lines whose names are not matched yet (all of a merged file's lines
    // until the walk, then those the store lacks): names packed in one buffer.
    struct NewDomainLine
    {
        std::uint64_t prefix[2]; // the name's first 16 bytes, big-endian: most comparisons stop here
        std::size_t offset;
        std::size_t length;
        int rank;
        std::uint64_t digest;
    };
    std::string m_newNames;
    std::vector<NewDomainLine> m_newLines;
    std::optional<ProgressBar> m_progress; // while a file is read with a bar showing
};

} // namespace graphd
