/*
 * Store hands each public call to one of the parts held in Impl, which all share one
 * StoreConnection: DomainNames for names, ContentDigest for the content version, and DayIndex,
 * MonthFolder and DayRanks for the days and their ranks. The two open functions build the
 * connection first and then wrap it in an Impl. migrate() builds a short-lived Impl of its own
 * around a migration connection and hands the parts StoreMigration needs to it. removeDays() is
 * the one method here that drives several parts inside a transaction it opens itself.
 */
#include "store.h"

#include "chunkkeys.h"
#include "contentdigest.h"
#include "day.h"
#include "dayindex.h"
#include "dayranks.h"
#include "domainnames.h"
#include "monthfolder.h"
#include "sitename.h"
#include "storeconnection.h"
#include "storemigration.h"
#include "storetransaction.h"

#include <sqlite3.h>

#include <set>
#include <utility>

namespace graphd {

// The rooms of one connection, each holding references to the ones it
// needs; the connection is declared first, so that it is closed last.
class Store::Impl
{
public:
    // Members are built in declaration order, not in the order written here, so each part may take
    // references only to fields declared above it; moving a field down would hand out a reference
    // to an object not yet built.
    explicit Impl(std::unique_ptr<StoreConnection> connection)
        : m_connection(std::move(connection)), m_names(*m_connection), m_digest(*m_connection),
          m_dayIndex(*m_connection), m_folder(*m_connection, m_dayIndex),
          m_dayRanks(*m_connection, m_dayIndex, m_folder, m_digest)
    {}

    std::unique_ptr<StoreConnection> m_connection;
    DomainNames m_names;
    ContentDigest m_digest;
    DayIndex m_dayIndex;
    MonthFolder m_folder;
    DayRanks m_dayRanks;
};

Store::Store(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Store::Store(Store &&) noexcept = default;
Store &Store::operator=(Store &&) noexcept = default;
Store::~Store() = default;

Store Store::openForReading(const std::string &path)
{
    return Store(std::make_unique<Impl>(StoreConnection::openForReading(path)));
}

Store Store::openForWriting(const std::string &path)
{
    return Store(std::make_unique<Impl>(StoreConnection::openForWriting(path)));
}

// openForMigration fills `format` and throws on a file with no mark or an unknown format, so only
// the current format or an older one gets here; the early nullopt needs both the current format
// and every name already under the rule.
std::optional<MigrationReport> Store::migrate(const std::string &path, const std::function<void(int day)> &converted)
{
    std::string format;
    auto connection = StoreConnection::openForMigration(path, format);
    if (format == kFormatMark && StoreMigration::namesUnderRule(*connection))
        return std::nullopt;
    // The Impl lives on this stack frame, so the migration connection closes when run() returns or
    // throws.
    Impl impl(std::move(connection));
    return StoreMigration(*impl.m_connection, impl.m_dayRanks, impl.m_folder).run(format, converted);
}

StoreConnection &Store::connection()
{
    return *m_impl->m_connection;
}

const std::string &Store::path() const
{
    return m_impl->m_connection->path();
}

bool Store::isImmutable() const
{
    return m_impl->m_connection->isImmutable();
}

// max(day) over an empty days table is NULL, which singleInt turns into nullopt.
std::optional<int> Store::newestDay() const
{
    if (auto day = m_impl->m_connection->singleInt(Query::NewestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::optional<int> Store::oldestDay() const
{
    if (auto day = m_impl->m_connection->singleInt(Query::OldestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::optional<std::vector<RankPoint>> Store::history(const std::string &normalizedDomain, int firstDay,
                                                     int lastDay) const
{
    // The name is converted to ACE form before the lookup, so a Unicode name finds the same id as
    // its ACE spelling.
    const auto id = findDomainId(aceDomain(normalizedDomain));
    if (!id)
        return std::nullopt;

    std::vector<RankPoint> points = m_impl->m_dayRanks.ranksBetween(*id, firstDay, lastDay);
    if (points.empty()) {
        // Known by name but perhaps without a single rank left (its days were
        // imported again without it): that is "no data" too.
        const auto oldest = oldestDay();
        // Once oldestDay() has a value the days table has a row, so newestDay() has one too. A
        // domain ranked only before firstDay therefore gets an empty vector, not nullopt.
        if (!oldest || m_impl->m_dayRanks.ranksBetween(*id, *oldest, *newestDay()).empty())
            return std::nullopt;
    }
    return points;
}

bool Store::isSample() const
{
    Statement &s = m_impl->m_connection->statement(Query::IsSample);
    StatementReset resetAfter(s);
    // True only when the 'sample' meta row exists and holds "1"; a missing row makes step() return
    // false.
    return s.step() && s.columnText(0) == "1";
}

std::array<unsigned char, 100> Store::fileHeader() const
{
    // Zero-filled first, so a read cut short by a file under 100 bytes leaves zeros past its end.
    std::array<unsigned char, 100> header{};
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(m_impl->m_connection->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        throw StoreError(path() + ": cannot read the store's header: the file is not open");
    // SQLITE_IOERR_SHORT_READ is accepted because it is what a file shorter than the header gives.
    const int code = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
    if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ)
        throw StoreError(path() + ": cannot read the store's header: " + sqlite3_errstr(code));
    return header;
}

std::int64_t Store::dataVersion() const
{
    return m_impl->m_connection->dataVersion();
}

std::uint64_t Store::contentVersion() const
{
    return m_impl->m_digest.version();
}

std::optional<std::int64_t> Store::contentChangedAt() const
{
    return m_impl->m_digest.changedAt();
}

std::int64_t Store::domainCount() const
{
    return m_impl->m_names.count();
}

std::int64_t Store::largestDomainId() const
{
    return m_impl->m_names.largestId();
}

std::int64_t Store::rankCountOfDay(int day) const
{
    const auto info = m_impl->m_dayRanks.dayInfo(day);
    return info ? info->ranks : 0;
}

std::int64_t Store::rankCount() const
{
    return m_impl->m_dayRanks.rankCount();
}

std::vector<int> Store::days() const
{
    std::vector<int> result;
    for (const DayEntry &entry : m_impl->m_dayIndex.entries())
        result.push_back(entry.day);
    return result;
}

std::optional<std::int64_t> Store::findDomainId(const std::string &normalizedDomain) const
{
    return m_impl->m_names.find(normalizedDomain);
}

void Store::forEachDomainByName(const std::function<void(std::string_view, std::int64_t)> &visit) const
{
    m_impl->m_names.forEachInNameOrder(visit);
}

std::int64_t Store::addDomain(std::string_view normalizedDomain)
{
    // The single name becomes a one-element span, so the first id that addDomains() returns is
    // this domain's id.
    return addDomains(std::span<const std::string_view>(&normalizedDomain, 1));
}

std::int64_t Store::addDomains(std::span<const std::string_view> normalizedDomains)
{
    return m_impl->m_names.add(normalizedDomains);
}

void Store::writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest)
{
    m_impl->m_dayRanks.writeDay(day, ranks, digest);
}

std::vector<std::pair<std::int64_t, int>> Store::dayRanks(int day) const
{
    return m_impl->m_dayRanks.ranksOfDay(day);
}

void Store::removeDay(int day)
{
    m_impl->m_dayRanks.removeDay(day);
}

void Store::removeDays(std::span<const int> days)
{
    // Every day is checked before any is removed, so a missing day throws with the store
    // untouched.
    StoreTransaction transaction(*this);
    std::string absent;
    std::set<int> foldedMonths;
    for (int day : days) {
        const auto info = m_impl->m_dayRanks.dayInfo(day);
        if (!info)
            absent += (absent.empty() ? "" : ", ") + isoDay(day);
        else if (info->folded)
            foldedMonths.insert(monthIndexOf(day));
    }
    if (!absent.empty())
        throw StoreError(path() + ": the store holds no list of " + absent + "; nothing was removed");
    for (int day : days)
        m_impl->m_dayRanks.removeDay(day);
    // A removed day's ranks stay in its month chunks until the month folds again.
    for (int month : foldedMonths)
        m_impl->m_folder.foldMonth(month, FoldPace::Whole);
    transaction.commit();
    // The checkpoint runs after the commit, once the removed days are in the store.
    m_impl->m_connection->checkpointWal();
}

bool Store::checkpointWal()
{
    return m_impl->m_connection->checkpointWal();
}

int Store::foldCompleteMonths(FoldPace pace, const std::function<void(const FoldProgress &)> &progress)
{
    return m_impl->m_folder.foldCompleteMonths(pace, progress);
}

std::vector<int> Store::monthsToFold() const
{
    return m_impl->m_folder.monthsToFold();
}

void Store::removeAll()
{
    m_impl->m_dayRanks.removeAll();
    m_impl->m_names.removeAll();
    m_impl->m_digest.clear();
}

void Store::setSample(bool sample)
{
    // Picks the statement that writes or deletes the 'sample' meta row; run() also resets it for
    // its next use.
    m_impl->m_connection->statement(sample ? Query::SetSample : Query::ClearSample).run();
}

} // namespace graphd
