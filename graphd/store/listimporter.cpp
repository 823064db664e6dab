#include "listimporter.h"

#include "day.h"
#include "listfilereader.h"
#include "progressbar.h"
#include "rankline.h"
#include "storetransaction.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <ostream>

namespace graphd {

std::optional<int> dayInFileName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::size_t i = 0; i + 10 <= name.size(); ++i) {
        if (auto day = parseIsoDay(name.substr(i, 10))) {
            // Not part of a longer run of digits (such as "12024-01-015").
            const bool digitBefore = i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9';
            const bool digitAfter = i + 10 < name.size() && name[i + 10] >= '0' && name[i + 10] <= '9';
            if (!digitBefore && !digitAfter)
                return day;
        }
    }
    return std::nullopt;
}

bool isImportableDay(int day)
{
    const int year = civilFromDay(day).year;
    return year >= firstImportableYear && year <= lastImportableYear;
}

ListImporter::ListImporter(Store &store, ImportSettings settings, std::ostream &messages)
    : m_store(store), m_settings(settings), m_messages(messages)
{
}

FileImportResult ListImporter::importFile(const std::string &path, int day)
{
    FileImportResult result;
    result.path = path;
    result.day = day;

    if (!isImportableDay(day))
        throw ImportError(path + ": the day " + isoDay(day) + " is outside the years "
                          + std::to_string(firstImportableYear) + " to " + std::to_string(lastImportableYear));
    StoreTransaction transaction(m_store);
    try {
        if (m_store.isSample()) {
            // Made-up histories must not mix with real lists.
            m_store.removeAll();
            m_store.setSample(false);
            m_ids.clear();
            result.removedSample = true;
        }
        m_merging = worthMerging(path);
        readRanks(path, result);
        if (m_merging)
            matchKnownDomains();
        else
            sortNewLines();
        addNewDomains(result);
        if (m_ranks.empty())
            throw ImportError(path + ": no valid \"rank,domain\" line; day " + isoDay(day) + " left as it was");

        // In domain order the inserts walk the ranks table's key in order,
        // much faster than jumping around it. A domain listed twice (after
        // normalisation) keeps its best rank.
        std::sort(m_ranks.begin(), m_ranks.end(), [](const ParsedRank &a, const ParsedRank &b) {
            return a.id != b.id ? a.id < b.id : a.rank < b.rank;
        });
        const auto sameDomain = [](const ParsedRank &a, const ParsedRank &b) { return a.id == b.id; };
        const auto end = std::unique(m_ranks.begin(), m_ranks.end(), sameDomain);
        result.duplicates = static_cast<std::uint64_t>(m_ranks.end() - end);
        m_ranks.erase(end, m_ranks.end());
        m_dayRanks.clear();
        m_dayRanks.reserve(m_ranks.size());
        std::uint64_t digest = 0;
        for (const ParsedRank &parsed : m_ranks) {
            m_dayRanks.emplace_back(parsed.id, parsed.rank);
            digest += parsed.digest;
        }
        m_store.writeDay(day, m_dayRanks, digest);
        result.ranks = m_ranks.size();
        transaction.commit();
    } catch (...) {
        // Domains added in the rolled-back transaction are gone, and SQLite
        // may give their ids to other names: forget them all.
        m_ids.clear();
        throw;
    }
    return result;
}

// A big list is matched against the store's names in one ordered walk of the
// name index, merged with the list's names sorted the same way: no random
// access at all. A short list into a big store looks its names up instead.
bool ListImporter::worthMerging(const std::string &path) const
{
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(path, error);
    // Rarely more than one line per 6 bytes, even compressed; a wrong guess
    // costs time, never correctness.
    const std::int64_t mostLines = error ? std::numeric_limits<std::int64_t>::max() / 8
                                         : static_cast<std::int64_t>(fileSize / 6);
    // Ids are handed out without holes, so the largest is the count, found
    // without walking the table.
    return mostLines * 8 >= m_store.largestDomainId();
}

void ListImporter::sortNewLines()
{
    const std::string_view names = m_newNames;
    auto nameOf = [names](const NewDomainLine &line) { return names.substr(line.offset, line.length); };
    // Byte order, as SQLite's index compares; names hold no NUL, so the
    // zero-padded prefix orders like the name.
    std::sort(m_newLines.begin(), m_newLines.end(), [&](const NewDomainLine &a, const NewDomainLine &b) {
        if (a.prefix[0] != b.prefix[0])
            return a.prefix[0] < b.prefix[0];
        if (a.prefix[1] != b.prefix[1])
            return a.prefix[1] < b.prefix[1];
        const int order = nameOf(a).compare(nameOf(b));
        return order < 0 || (order == 0 && a.rank < b.rank);
    });
}

// Moves the lines whose names the store knows to m_ranks; the others stay.
void ListImporter::matchKnownDomains()
{
    sortNewLines();
    const std::string_view names = m_newNames;
    std::size_t next = 0; // the first line not matched yet
    std::size_t kept = 0; // lines [0, kept) are new names
    m_store.forEachDomainByName([&](std::string_view name, std::int64_t id) {
        while (next < m_newLines.size()) {
            const NewDomainLine &line = m_newLines[next];
            const int order = names.substr(line.offset, line.length).compare(name);
            if (order > 0)
                return;
            if (order == 0)
                m_ranks.push_back(ParsedRank{id, line.rank, line.digest});
            else
                m_newLines[kept++] = line;
            ++next;
        }
    });
    for (; next < m_newLines.size(); ++next)
        m_newLines[kept++] = m_newLines[next];
    m_newLines.resize(kept);
}

void ListImporter::readRanks(const std::string &path, FileImportResult &result)
{
    m_ranks.clear();
    m_newNames.clear();
    m_newLines.clear();
    ListFileReader reader(path, maxRankLineBytes);
    // Room for the whole list at once (a plain list's size; a compressed one
    // grows as it goes): growing a million entries step by step copies them
    // over and over.
    const std::size_t expectedBytes = static_cast<std::size_t>(std::min<std::uint64_t>(reader.fileSize(), 256u << 20));
    m_ranks.reserve(expectedBytes / 12);
    if (m_merging) {
        m_newNames.reserve(expectedBytes);
        m_newLines.reserve(expectedBytes / 12);
    }
    if (m_settings.progress)
        m_progress.emplace(m_messages, path, reader.fileSize());
    struct ForgetProgress
    {
        std::optional<ProgressBar> &bar;
        ~ForgetProgress() { bar.reset(); }
    } forgetProgress{m_progress};

    ListFileReader::Line line;
    RankLine parsed;
    ListColumns columns;
    std::uint64_t linesSinceProgress = 0;
    while (reader.next(line)) {
        ++result.lines;
        if (m_progress && ++linesSinceProgress == 16384) {
            linesSinceProgress = 0;
            m_progress->update(reader.bytesRead());
        }
        if (line.tooLong) {
            reportLine(path, line.number, "line longer than " + std::to_string(maxRankLineBytes) + " bytes", result);
            continue;
        }
        if (line.number == 1) {
            const HeaderCheck header = checkHeader(line.text);
            if (!header.error.empty())
                throw ImportError(path + ":1: " + header.error);
            if (header.isHeader) {
                columns = header.columns;
                continue;
            }
        }
        if (!parseRankLineInto(line.text, parsed, columns)) {
            reportLine(path, line.number, parsed.error, result);
            continue;
        }
        if (m_settings.top && parsed.rank > *m_settings.top) {
            ++result.beyondTop;
            continue;
        }
        const std::uint64_t digest = Store::rankDigest(parsed.domain, parsed.rank);
        if (m_merging)
            rememberNewDomainLine(parsed.domain, parsed.rank, digest);
        else if (auto id = knownId(parsed.domain))
            m_ranks.push_back(ParsedRank{*id, parsed.rank, digest});
        else
            rememberNewDomainLine(parsed.domain, parsed.rank, digest);
    }
    if (m_progress)
        m_progress->finish();
    if (result.skipped > m_settings.reportedLinesPerFile)
        m_messages << path << ": ... and " << (result.skipped - m_settings.reportedLinesPerFile)
                   << " more malformed lines\n";
}

std::optional<std::int64_t> ListImporter::knownId(const std::string &domain)
{
    if (auto id = m_ids.find(domain))
        return id;
    auto id = m_store.findDomainId(domain);
    if (id)
        m_ids.insert(domain, *id);
    return id;
}

void ListImporter::rememberNewDomainLine(const std::string &domain, int rank, std::uint64_t digest)
{
    std::uint64_t prefix[2] = {0, 0};
    for (std::size_t i = 0; i < 16; ++i)
        prefix[i / 8] = (prefix[i / 8] << 8) | (i < domain.size() ? static_cast<unsigned char>(domain[i]) : 0u);
    m_newLines.push_back(NewDomainLine{{prefix[0], prefix[1]}, m_newNames.size(), domain.size(), rank, digest});
    m_newNames += domain;
}

// New names go in sorted (sortNewLines), so the name index grows at its end
// instead of splitting pages all over; that halves the cost of a first import.
void ListImporter::addNewDomains(FileImportResult &result)
{
    const std::string_view names = m_newNames;
    // Each distinct name once; line i names distinct[nameIndex[i]].
    std::vector<std::string_view> distinct;
    std::vector<std::uint32_t> nameIndex(m_newLines.size());
    for (std::size_t i = 0; i < m_newLines.size(); ++i) {
        const std::string_view name = names.substr(m_newLines[i].offset, m_newLines[i].length);
        if (distinct.empty() || name != distinct.back())
            distinct.push_back(name);
        nameIndex[i] = static_cast<std::uint32_t>(distinct.size() - 1);
    }
    if (!distinct.empty()) {
        const std::int64_t firstId = m_store.addDomains(distinct);
        result.newDomains = distinct.size();
        for (std::size_t i = 0; i < m_newLines.size(); ++i)
            m_ranks.push_back(ParsedRank{firstId + nameIndex[i], m_newLines[i].rank, m_newLines[i].digest});
    }
    m_newNames.clear();
    m_newLines.clear();
}

void ListImporter::reportLine(const std::string &path, std::uint64_t number, const std::string &reason,
                              FileImportResult &result)
{
    ++result.skipped;
    if (result.skipped > m_settings.reportedLinesPerFile)
        return;
    if (m_progress)
        m_progress->finish(); // redrawn at the next step
    m_messages << path << ':' << number << ": " << reason << '\n';
}

} // namespace graphd
