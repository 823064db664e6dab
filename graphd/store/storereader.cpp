/*
 * Serves the read side of a store by forwarding every query to one StoreParts, owned through a
 * unique_ptr, which holds the connection and the rooms built on it. open() builds those parts on a
 * read-only connection. Day bounds, the sample flag and the data version come straight from the
 * connection's prepared queries; ranks, names and the content digest come from the rooms. partsOf
 * hands store-internal code the same parts even through a const reader.
 */
#include "storereader.h"

#include "sitename.h"
#include "storeparts.h"

#include <sqlite3.h>

#include <utility>

namespace graphd {

StoreParts &partsOf(const StoreReader &store)
{
    return *store.m_parts;
}

StoreReader::StoreReader(std::unique_ptr<StoreParts> parts) : m_parts(std::move(parts)) {}
// Defaulted here, where StoreParts is a complete type, because the header only declares it and
// unique_ptr's deleter needs the full type.
StoreReader::StoreReader(StoreReader &&) noexcept = default;
StoreReader &StoreReader::operator=(StoreReader &&) noexcept = default;
StoreReader::~StoreReader() = default;

StoreReader StoreReader::open(const std::string &path)
{
    return StoreReader(std::make_unique<StoreParts>(StoreConnection::openForReading(path)));
}

const std::string &StoreReader::path() const
{
    return m_parts->m_connection->path();
}

bool StoreReader::isImmutable() const
{
    return m_parts->m_connection->isImmutable();
}

std::array<unsigned char, 100> StoreReader::fileHeader() const
{
    std::array<unsigned char, 100> header{};
    // Asks SQLite for the main database's open file so the header is read through the descriptor
    // SQLite already holds; no file or no methods table means nothing is open.
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(m_parts->m_connection->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        throw StoreError(path() + ": cannot read the store's header: the file is not open");
    const int code = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
    // The buffer starts zeroed and a short read counts as success, so a file under 100 bytes gives
    // its bytes followed by zeros.
    if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ)
        throw StoreError(path() + ": cannot read the store's header: " + sqlite3_errstr(code));
    return header;
}

std::int64_t StoreReader::dataVersion() const
{
    return m_parts->m_connection->dataVersion();
}

std::optional<int> StoreReader::newestDay() const
{
    // singleInt's nullopt (no row or NULL) passes through as "no day", as in an empty store.
    if (auto day = m_parts->m_connection->singleInt(Query::NewestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::optional<int> StoreReader::oldestDay() const
{
    if (auto day = m_parts->m_connection->singleInt(Query::OldestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::vector<int> StoreReader::days() const
{
    std::vector<int> result;
    for (const DayEntry &entry : m_parts->m_dayIndex.entries())
        result.push_back(entry.day);
    return result;
}

std::optional<std::vector<RankPoint>> StoreReader::history(const std::string &normalizedDomain, int firstDay,
                                                           int lastDay) const
{
    const auto id = findDomainId(aceDomain(normalizedDomain));
    if (!id)
        return std::nullopt;

    std::vector<RankPoint> points = m_parts->m_dayRanks.ranksBetween(*id, firstDay, lastDay);
    // An empty range is ambiguous: the whole oldest..newest span is checked, and only a domain
    // with no rank anywhere gives nullopt; otherwise the caller gets an empty vector.
    if (points.empty()) {
        // Known by name but perhaps without a single rank left (its days were
        // imported again without it): that is "no data" too.
        const auto oldest = oldestDay();
        if (!oldest || m_parts->m_dayRanks.ranksBetween(*id, *oldest, *newestDay()).empty())
            return std::nullopt;
    }
    return points;
}

std::int64_t StoreReader::rankCount() const
{
    return m_parts->m_dayRanks.rankCount();
}

std::int64_t StoreReader::rankCountOfDay(int day) const
{
    const auto info = m_parts->m_dayRanks.dayInfo(day);
    // A day missing from the store counts 0 ranks.
    return info ? info->ranks : 0;
}

bool StoreReader::isSample() const
{
    Statement &s = m_parts->m_connection->statement(Query::IsSample);
    StatementReset resetAfter(s);
    // Only a row whose text is exactly "1" marks a sample; no row means real lists.
    return s.step() && s.columnText(0) == "1";
}

std::uint64_t StoreReader::contentVersion() const
{
    return m_parts->m_digest.version();
}

std::optional<std::int64_t> StoreReader::contentChangedAt() const
{
    return m_parts->m_digest.changedAt();
}

std::int64_t StoreReader::domainCount() const
{
    return m_parts->m_names.count();
}

std::int64_t StoreReader::largestDomainId() const
{
    return m_parts->m_names.largestId();
}

std::optional<std::int64_t> StoreReader::findDomainId(const std::string &normalizedDomain) const
{
    return m_parts->m_names.find(normalizedDomain);
}

void StoreReader::forEachDomainByName(const std::function<void(std::string_view, std::int64_t)> &visit) const
{
    m_parts->m_names.forEachInNameOrder(visit);
}

} // namespace graphd
