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

ListImporter::ListImporter(Store &store, ImportSettings settings, std::ostream &messages)
    : m_store(store), m_settings(settings), m_messages(messages)
{
}

FileImportResult ListImporter::importFile(const std::string &path, int day)
{
    FileImportResult result;
    result.path = path;
    result.day = day;

    StoreTransaction transaction(m_store);
    try {
        if (m_store.isSample()) {
            // Made-up histories must not mix with real lists.
            m_store.removeAll();
            m_store.setSample(false);
            m_ids.clear();
            m_idsComplete = false;
            result.removedSample = true;
        }
        m_store.removeDay(day);
        if (!m_idsComplete)
            loadKnownDomains(path);
        readRanks(path, result);
        addNewDomains(result);
        if (m_ranks.empty())
            throw ImportError(path + ": no valid \"rank,domain\" line; day " + isoDay(day) + " left as it was");

        // In domain order the inserts walk the ranks table's key in order,
        // much faster than jumping around it. A domain listed twice (after
        // normalisation) keeps its best rank.
        std::sort(m_ranks.begin(), m_ranks.end());
        const auto sameDomain = [](const auto &a, const auto &b) { return a.first == b.first; };
        const auto end = std::unique(m_ranks.begin(), m_ranks.end(), sameDomain);
        result.duplicates = static_cast<std::uint64_t>(m_ranks.end() - end);
        m_ranks.erase(end, m_ranks.end());
        m_store.insertRanks(day, m_ranks);
        result.ranks = m_ranks.size();
        transaction.commit();
    } catch (...) {
        // Domains added in the rolled-back transaction are gone, and SQLite
        // may give their ids to other names: forget them all.
        m_ids.clear();
        m_idsComplete = false;
        throw;
    }
    return result;
}

// Reading every name once (in id order, a straight walk of the table) is far
// cheaper than a look-up per line for a big list, as long as the names fit in
// memory. A short list, or a store too big to hold, looks names up as they come.
void ListImporter::loadKnownDomains(const std::string &path)
{
    constexpr std::int64_t maxPreloadedDomains = 8'000'000;
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(path, error);
    // Rarely more than one line per 6 bytes, even compressed; a wrong guess
    // costs time, never correctness.
    const std::int64_t mostLines = error ? std::numeric_limits<std::int64_t>::max() / 8
                                         : static_cast<std::int64_t>(fileSize / 6);
    // Ids are handed out without holes, so the largest is the count, found
    // without walking the table.
    const std::int64_t count = m_store.largestDomainId();
    if (count > maxPreloadedDomains || mostLines * 8 < count)
        return;
    m_ids.clear();
    m_ids.reserve(static_cast<std::size_t>(count));
    m_store.forEachDomain([this](std::string_view name, std::int64_t id) { m_ids.insert(name, id); });
    m_idsComplete = true;
}

void ListImporter::readRanks(const std::string &path, FileImportResult &result)
{
    m_ranks.clear();
    m_newNames.clear();
    m_newLines.clear();
    ListFileReader reader(path, maxRankLineBytes);
    std::optional<ProgressBar> progress;
    if (m_settings.progress) {
        progress.emplace(m_messages, path, reader.fileSize());
        m_progress = &*progress;
    }
    struct ForgetProgress
    {
        ProgressBar *&bar;
        ~ForgetProgress() { bar = nullptr; }
    } forgetProgress{m_progress};

    ListFileReader::Line line;
    RankLine parsed;
    std::uint64_t linesSinceProgress = 0;
    while (reader.next(line)) {
        ++result.lines;
        if (progress && ++linesSinceProgress == 16384) {
            linesSinceProgress = 0;
            progress->update(reader.bytesRead());
        }
        if (line.tooLong) {
            reportLine(path, line.number, "line longer than " + std::to_string(maxRankLineBytes) + " bytes", result);
            continue;
        }
        if (!parseRankLineInto(line.text, parsed)) {
            reportLine(path, line.number, parsed.error, result);
            continue;
        }
        if (m_settings.top && parsed.rank > *m_settings.top) {
            ++result.beyondTop;
            continue;
        }
        if (auto id = knownId(parsed.domain))
            m_ranks.emplace_back(*id, parsed.rank);
        else
            rememberNewDomainLine(parsed.domain, parsed.rank);
    }
    if (progress)
        progress->finish();
    if (result.skipped > m_settings.reportedLinesPerFile)
        m_messages << path << ": ... and " << (result.skipped - m_settings.reportedLinesPerFile)
                   << " more malformed lines\n";
}

std::optional<std::int64_t> ListImporter::knownId(const std::string &domain)
{
    if (m_idsComplete && m_ids.empty())
        return std::nullopt; // an empty store: every name is new
    if (auto id = m_ids.find(domain))
        return id;
    if (m_idsComplete)
        return std::nullopt;
    auto id = m_store.findDomainId(domain);
    if (id)
        m_ids.insert(domain, *id);
    return id;
}

void ListImporter::rememberNewDomainLine(const std::string &domain, int rank)
{
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < domain.size() ? static_cast<unsigned char>(domain[i]) : 0u);
    m_newLines.push_back(NewDomainLine{prefix, m_newNames.size(), domain.size(), rank});
    m_newNames += domain;
}

// New names go in sorted, so the name index grows at its end instead of
// splitting pages all over; that halves the cost of a first import.
void ListImporter::addNewDomains(FileImportResult &result)
{
    const std::string_view names = m_newNames;
    auto nameOf = [names](const NewDomainLine &line) { return names.substr(line.offset, line.length); };
    // Byte order, as SQLite's index compares; names hold no NUL, so the
    // zero-padded prefix orders like the name.
    std::sort(m_newLines.begin(), m_newLines.end(), [&](const NewDomainLine &a, const NewDomainLine &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int order = nameOf(a).compare(nameOf(b));
        return order < 0 || (order == 0 && a.rank < b.rank);
    });

    // Each distinct name once; line i names distinct[nameIndex[i]].
    std::vector<std::string_view> distinct;
    std::vector<std::uint32_t> nameIndex(m_newLines.size());
    for (std::size_t i = 0; i < m_newLines.size(); ++i) {
        const std::string_view name = nameOf(m_newLines[i]);
        if (distinct.empty() || name != distinct.back())
            distinct.push_back(name);
        nameIndex[i] = static_cast<std::uint32_t>(distinct.size() - 1);
    }
    if (distinct.empty())
        return;
    const std::int64_t firstId = m_store.addDomains(distinct);
    result.newDomains = distinct.size();
    for (std::size_t i = 0; i < m_newLines.size(); ++i)
        m_ranks.emplace_back(firstId + nameIndex[i], m_newLines[i].rank);

    // A few new names join the cache; a flood of them (a first import) is
    // cheaper to read back in one go should another file follow.
    if (m_idsComplete && distinct.size() <= m_ids.size()) {
        for (std::size_t i = 0; i < distinct.size(); ++i)
            m_ids.insert(distinct[i], firstId + static_cast<std::int64_t>(i));
    } else {
        m_idsComplete = false;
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
