#include "listimporter.h"

#include "contentdigest.h"
#include "day.h"
#include "listfilereader.h"
#include "rankline.h"
#include "storetransaction.h"
#include "text.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <ostream>

namespace graphd {

ListImporter::ListImporter(StoreWriter &store, ImportSettings settings, std::ostream &messages,
                           ImportProgress *progress)
    : m_store(store), m_settings(settings), m_messages(messages), m_progress(progress)
{}

FileImportResult ListImporter::importFile(const std::string &path, int day)
{
    FileImportResult result;
    result.path = path;
    result.day = day;

    if (!isImportableDay(day))
        throw ImportError(path + ": the day " + isoDay(day) + " is outside the years " +
                          std::to_string(kFirstImportableYear) + " to " + std::to_string(kLastImportableYear));
    try {
        storeRanks(path, day, result);
    } catch (const ImportError &error) {
        m_ids.clear();
        throw ImportError(std::string(error.what()) + "; day " + isoDay(day) + " left as it was");
    } catch (const StoreError &error) {
        // Domains added in the rolled-back transaction are gone, and SQLite
        // may give their ids to other names: forget them all.
        m_ids.clear();
        throw StoreError(path + ": day " + isoDay(day) + " not stored: " + error.what() + "; day " + isoDay(day) +
                         " left as it was");
    } catch (...) {
        m_ids.clear();
        throw;
    }
    return result;
}

// One transaction: the file read, checked, matched and written, or nothing.
void ListImporter::storeRanks(const std::string &path, int day, FileImportResult &result)
{
    StoreTransaction transaction(m_store);
    if (m_store.isSample()) {
        // Made-up histories must not mix with real lists.
        m_store.removeAll();
        m_store.setSample(false);
        m_ids.clear();
        result.removedSample = true;
    }
    m_walking = worthWalking(path);
    readRanks(path, result);
    if (m_lines.empty())
        throw ImportError(path + ": no valid \"rank,domain\" line");
    refuseMostlyMalformed(path, result);
    sortLines();
    dropDuplicateLines(result);
    refuseShrinkingDay(path, day);
    m_dayRanks.clear();
    m_dayRanks.reserve(m_lines.size());
    if (m_walking)
        matchByWalk();
    else
        matchByLookup();
    addNewDomains(result);
    m_store.writeDay(day, m_dayRanks, m_digest);
    result.ranks = m_dayRanks.size();
    transaction.commit();
    m_store.checkpointWal();
}

void ListImporter::refuseMostlyMalformed(const std::string &path, const FileImportResult &result) const
{
    if (!m_settings.malformed.passedBy(result.skipped, result.lines))
        return;
    throw ImportError(path + ": " + counted(result.skipped, "malformed line", "malformed lines") + " of " +
                      std::to_string(result.lines) + ", more than " + std::to_string(m_settings.malformed.lines) +
                      " (" + kMaxMalformedOption + ") and " + std::to_string(m_settings.malformed.percent) + "% (" +
                      kMaxMalformedPercentOption + "): not a list of ranks? refused whole");
}

// Ranks are counted after duplicates go, as the day would hold them.
void ListImporter::refuseShrinkingDay(const std::string &path, int day) const
{
    if (m_settings.replace)
        return;
    const std::uint64_t held = static_cast<std::uint64_t>(m_store.rankCountOfDay(day));
    const std::uint64_t kept = m_lines.size();
    if (held == 0 || kept * 100 >= held * m_settings.minKeptPercent)
        return;
    throw ImportError(path + ": would keep " + counted(kept, "rank", "ranks") + " of the " + std::to_string(held) +
                      " day " + isoDay(day) + " holds, less than " + std::to_string(m_settings.minKeptPercent) + "% (" +
                      kMinKeptPercentOption + "; is the list cut short?); give " + kReplaceOption +
                      " to replace the day anyway");
}

// A big list is matched against the store's names in one ordered walk of the
// names table, merged with the list's names sorted the same way: no random
// access at all. A short list into a big store looks its names up instead.
bool ListImporter::worthWalking(const std::string &path) const
{
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(path, error);
    // Rarely more than one line per 6 bytes, even compressed; a wrong guess
    // costs time, never correctness.
    const std::int64_t mostLines =
        error ? std::numeric_limits<std::int64_t>::max() / 8 : static_cast<std::int64_t>(fileSize / 6);
    // The largest id is the count, or a little more where migrate merged
    // names; it is found without walking the table.
    return mostLines * 8 >= m_store.largestDomainId();
}

std::string_view ListImporter::nameOf(const ListLine &line) const
{
    return std::string_view(m_lineNames).substr(line.offset, line.key.length);
}

ListImporter::NameKey ListImporter::NameKey::of(std::string_view name)
{
    NameKey key{{0, 0}, static_cast<std::uint32_t>(name.size())};
    for (std::size_t i = 0; i < 16; ++i)
        key.prefix[i / 8] = (key.prefix[i / 8] << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

// Byte order, as SQLite compares names; the names themselves are read only
// when the keys of longer names tie.
int ListImporter::compareNames(const NameKey &a, std::string_view aName, const NameKey &b, std::string_view bName)
{
    if (a.prefix[0] != b.prefix[0])
        return a.prefix[0] < b.prefix[0] ? -1 : 1;
    if (a.prefix[1] != b.prefix[1])
        return a.prefix[1] < b.prefix[1] ? -1 : 1;
    if (a.length <= 16 && b.length <= 16)
        return 0;
    return aName.substr(16).compare(bName.substr(16));
}

int ListImporter::compareNames(const ListLine &a, const ListLine &b) const
{
    return compareNames(a.key, nameOf(a), b.key, nameOf(b));
}

// Sorted on the prefixes the lines carry: the names buffer is read only for
// the few names that share their first 16 bytes.
void ListImporter::sortLines()
{
    std::sort(m_lines.begin(), m_lines.end(), [this](const ListLine &a, const ListLine &b) {
        const int order = compareNames(a, b);
        return order < 0 || (order == 0 && a.rank < b.rank);
    });
}

// A domain listed twice (after normalisation) keeps its best rank: the first
// of its sorted lines.
void ListImporter::dropDuplicateLines(FileImportResult &result)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (kept > 0 && compareNames(m_lines[kept - 1], m_lines[i]) == 0) {
            m_digest -= digestOfRank(nameOf(m_lines[i]), m_lines[i].rank);
            ++result.duplicates;
            continue;
        }
        m_lines[kept++] = m_lines[i];
    }
    m_lines.resize(kept);
}

// Ranks of the names the store knows go to m_dayRanks; m_lines keeps the others.
void ListImporter::matchByWalk()
{
    m_rankById.assign(static_cast<std::size_t>(m_store.largestDomainId()) + 1, 0);
    std::size_t next = 0; // the first line not matched yet
    std::size_t kept = 0; // lines [0, kept) are new names
    m_store.forEachDomainByName([&](std::string_view name, std::int64_t id) {
        const NameKey stored = NameKey::of(name);
        while (next < m_lines.size()) {
            const ListLine &line = m_lines[next];
            const int order = compareNames(line.key, nameOf(line), stored, name);
            if (order > 0)
                return;
            if (order == 0 && id >= 1 && static_cast<std::size_t>(id) < m_rankById.size())
                m_rankById[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(line.rank);
            else
                m_lines[kept++] = line;
            ++next;
        }
    });
    for (; next < m_lines.size(); ++next)
        m_lines[kept++] = m_lines[next];
    m_lines.resize(kept);
    // In id order, as the day's chunks want them.
    for (std::size_t id = 1; id < m_rankById.size(); ++id)
        if (m_rankById[id])
            m_dayRanks.emplace_back(static_cast<std::int64_t>(id), static_cast<int>(m_rankById[id]));
}

void ListImporter::matchByLookup()
{
    std::size_t kept = 0;
    std::string name;
    for (const ListLine &line : m_lines) {
        name = nameOf(line);
        if (auto id = knownId(name))
            m_dayRanks.emplace_back(*id, line.rank);
        else
            m_lines[kept++] = line;
    }
    m_lines.resize(kept);
    std::sort(m_dayRanks.begin(), m_dayRanks.end());
}

void ListImporter::readRanks(const std::string &path, FileImportResult &result)
{
    m_lines.clear();
    m_lineNames.clear();
    m_digest = 0;
    m_skipped = FaultTally();
    ListFileReader reader(path, kMaxRankLineBytes, m_settings.limits);
    // Room for the whole list at once (a plain list's size; a compressed one
    // grows as it goes): growing a million entries step by step copies them
    // over and over.
    const std::size_t expectedBytes = static_cast<std::size_t>(std::min<std::uint64_t>(reader.fileSize(), 256u << 20));
    m_lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expectedBytes / 12, m_settings.limits.maxLines)));
    m_lineNames.reserve(expectedBytes);
    if (m_progress)
        m_progress->begin(path, reader.fileSize());
    struct ClearProgress
    {
        ImportProgress *progress;
        ~ClearProgress()
        {
            if (progress)
                progress->clear();
        }
    } clearProgress{m_progress};

    ListFileReader::Line line;
    RankLine parsed;
    ListColumns columns;
    bool lookForHeader = true; // on the first line that is not blank
    std::uint64_t linesSinceProgress = 0;
    while (reader.next(line)) {
        ++result.lines;
        if (m_progress && ++linesSinceProgress == 16384) {
            linesSinceProgress = 0;
            m_progress->update(reader.bytesRead());
        }
        if (line.unterminated)
            noteUnterminatedLine(path, line, result);
        if (line.tooLong) {
            lookForHeader = false;
            reportLine(path, line.number, lineFault::kTooLong,
                       "line longer than " + std::to_string(kMaxRankLineBytes) + " bytes", result);
            continue;
        }
        if (lookForHeader && !trimmed(line.text).empty()) {
            lookForHeader = false;
            const HeaderCheck header = checkHeader(line.text);
            if (!header.error.empty())
                throw ImportError(path + ":" + std::to_string(line.number) + ": " + header.error);
            if (header.isHeader) {
                columns = header.columns;
                continue;
            }
        }
        if (!parseRankLineInto(line.text, parsed, columns)) {
            reportLine(path, line.number, *parsed.fault, parsed.error, result);
            continue;
        }
        if (m_settings.top && parsed.rank > *m_settings.top) {
            ++result.beyondTop;
            continue;
        }
        addLine(path, line.number, parsed.domain, parsed.rank);
    }
    if (m_progress)
        m_progress->clear();
    result.skippedKinds = m_skipped.summary();
    reportSkipped(path, result);
}

// One skipped line has said all there is in its own message; more get a
// count by kind, and the count of those not named.
void ListImporter::reportSkipped(const std::string &path, const FileImportResult &result)
{
    if (result.skipped <= 1 && result.skipped <= m_settings.reportedLinesPerFile)
        return;
    m_messages << path << ": " << counted(result.skipped, "line", "lines") << " skipped: " << result.skippedKinds;
    if (result.skipped > m_settings.reportedLinesPerFile)
        m_messages << "; the first " << m_settings.reportedLinesPerFile << " named above, "
                   << result.skipped - m_settings.reportedLinesPerFile << " not shown";
    m_messages << '\n';
}

// Kept when it parses, but worth a word: a list cut short mid-line ends so.
void ListImporter::noteUnterminatedLine(const std::string &path, const ListFileReader::Line &line,
                                        FileImportResult &result)
{
    result.unterminated = true;
    if (m_progress)
        m_progress->clear();
    m_messages << path << ':' << line.number << ": the last line has no line end (is the file cut short?)\n";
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

void ListImporter::addLine(const std::string &path, std::uint64_t number, std::string_view domain, int rank)
{
    if (m_lineNames.size() + domain.size() > std::numeric_limits<std::uint32_t>::max())
        throw ImportError(path + ":" + std::to_string(number) + ": more than 4 GiB of domain names in one list");
    if (m_lines.size() == m_lines.capacity()) {
        // Doubling, but never past the line limit: the reader refuses the
        // file before it gets there, so the array stays within it.
        const std::uint64_t doubled = std::max<std::uint64_t>(2 * m_lines.capacity(), 4096);
        m_lines.reserve(
            static_cast<std::size_t>(std::min(doubled, std::max<std::uint64_t>(m_settings.limits.maxLines, 1))));
    }
    m_lines.push_back(ListLine{NameKey::of(domain), static_cast<std::uint32_t>(m_lineNames.size()), rank});
    m_lineNames += domain;
    m_digest += digestOfRank(domain, rank);
}

// New names go in sorted, as the lines are: a first import packs them into
// name blocks in one pass, and later ones add them to the waiting names' b-tree
// in order (domainnames.h). Their ids come after every known one, so the day
// stays in id order.
void ListImporter::addNewDomains(FileImportResult &result)
{
    if (m_lines.empty())
        return;
    BigArray<std::string_view> names;
    names.reserve(m_lines.size());
    for (const ListLine &line : m_lines)
        names.push_back(nameOf(line));
    const std::int64_t firstId = m_store.addDomains(names);
    result.newDomains = names.size();
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        m_dayRanks.emplace_back(firstId + static_cast<std::int64_t>(i), m_lines[i].rank);
    m_lines.clear();
}

void ListImporter::reportLine(const std::string &path, std::uint64_t number, const FaultWords &kind,
                              const std::string &reason, FileImportResult &result)
{
    ++result.skipped;
    m_skipped.add(kind);
    if (result.skipped > m_settings.reportedLinesPerFile)
        return;
    if (m_progress)
        m_progress->clear(); // redrawn at the next step
    m_messages << path << ':' << number << ": " << reason << '\n';
}

} // namespace graphd
