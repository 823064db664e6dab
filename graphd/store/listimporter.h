#pragma once

#include "domainidcache.h"
#include "store.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

class ProgressBar;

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

// The day named in a file name: the first valid YYYY-MM-DD in its last path part.
std::optional<int> dayInFileName(std::string_view path);

// Imports daily list files into a store, one transaction a file: the day's
// earlier ranks are replaced, or nothing changes when the file fails.
// Malformed lines go to `messages` as "FILE:LINE: reason". Keeps the domain
// ids it has seen, so a run of many files looks each name up once.
class ListImporter
{
public:
    ListImporter(Store &store, ImportSettings settings, std::ostream &messages);

    // Throws ImportError (the file) or StoreError (the store); the day is then unchanged.
    FileImportResult importFile(const std::string &path, int day);

private:
    void readRanks(const std::string &path, FileImportResult &result);
    std::optional<std::int64_t> knownId(const std::string &domain);
    void rememberNewDomainLine(const std::string &domain, int rank);
    void addNewDomains(FileImportResult &result);
    void reportLine(const std::string &path, std::uint64_t number, const std::string &reason,
                    FileImportResult &result);

    void loadKnownDomains(const std::string &path);

    Store &m_store;
    ImportSettings m_settings;
    std::ostream &m_messages;
    DomainIdCache m_ids;
    // m_ids holds every domain of the store, so a name not in it is new.
    bool m_idsComplete = false;
    std::vector<std::pair<std::int64_t, int>> m_ranks; // (domain id, rank) of the file being read
    // Lines naming domains the store lacks: names packed in one buffer.
    struct NewDomainLine
    {
        std::uint64_t prefix; // the name's first 8 bytes, big-endian: most comparisons stop here
        std::size_t offset;
        std::size_t length;
        int rank;
    };
    std::string m_newNames;
    std::vector<NewDomainLine> m_newLines;
    ProgressBar *m_progress = nullptr; // while a file is read with a bar showing
};

} // namespace graphd
