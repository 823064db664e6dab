/*
 * Implements the writer by passing each operation on to the store's parts: the name table, the day
 * ranks, the month folder, the digest and the connection, each reached through partsOf. Only open
 * and migrate build parts of their own. migrate reads the file's format mark before deciding to
 * build any. removeDays is the one method here that opens its own transaction, and it checkpoints
 * the WAL after committing.
 */
#include "storewriter.h"

#include "chunkkeys.h"
#include "day.h"
#include "storemigration.h"
#include "storeparts.h"
#include "storetransaction.h"

#include <set>
#include <utility>

namespace graphd {

StoreWriter::StoreWriter(std::unique_ptr<StoreParts> parts) : StoreReader(std::move(parts)) {}

StoreWriter StoreWriter::open(const std::string &path)
{
    return StoreWriter(std::make_unique<StoreParts>(StoreConnection::openForWriting(path)));
}

std::optional<MigrationReport> StoreWriter::migrate(const std::string &path,
                                                    const std::function<void(int day)> &converted)
{
    std::string format;
    auto connection = StoreConnection::openForMigration(path, format);
    // Nothing to migrate when the mark is current and every name already follows the rule; the
    // parts are never built then.
    if (format == kFormatMark && StoreMigration::namesUnderRule(*connection))
        return std::nullopt;
    StoreParts parts(std::move(connection));
    return StoreMigration(*parts.m_connection, parts.m_dayRanks, parts.m_folder).run(format, converted);
}

std::int64_t StoreWriter::addDomain(std::string_view normalizedDomain)
{
    // One name passed as a span of one, so the first id returned is its id.
    return addDomains(std::span<const std::string_view>(&normalizedDomain, 1));
}

std::int64_t StoreWriter::addDomains(std::span<const std::string_view> normalizedDomains)
{
    return partsOf(*this).m_names.add(normalizedDomains);
}

void StoreWriter::writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest)
{
    partsOf(*this).m_dayRanks.writeDay(day, ranks, digest);
}

void StoreWriter::removeDays(std::span<const int> days)
{
    StoreParts &parts = partsOf(*this);
    StoreTransaction transaction(*this);
    std::string absent;
    std::set<int> foldedMonths;
    // Every day is looked up before any is removed, so one missing day leaves the store untouched;
    // two absent days give one message listing both, separated by a comma.
    for (int day : days) {
        const auto info = parts.m_dayRanks.dayInfo(day);
        if (!info)
            absent += (absent.empty() ? "" : ", ") + isoDay(day);
        else if (info->folded)
            foldedMonths.insert(monthIndexOf(day));
    }
    if (!absent.empty())
        throw StoreError(path() + ": the store holds no list of " + absent + "; nothing was removed");
    for (int day : days)
        parts.m_dayRanks.removeDay(day);
    // A removed day's ranks stay in its month chunks until the month folds again.
    for (int month : foldedMonths)
        parts.m_folder.foldMonth(month, FoldPace::Whole);
    transaction.commit();
    // Only after the commit, so the pages written by the removal are copied out of the WAL.
    parts.m_connection->checkpointWal();
}

void StoreWriter::removeAll()
{
    StoreParts &parts = partsOf(*this);
    // No transaction of its own; the digest is cleared along with the rows.
    parts.m_dayRanks.removeAll();
    parts.m_names.removeAll();
    parts.m_digest.clear();
}

void StoreWriter::setSample(bool sample)
{
    partsOf(*this).m_connection->statement(sample ? Query::SetSample : Query::ClearSample).run();
}

bool StoreWriter::checkpointWal()
{
    return partsOf(*this).m_connection->checkpointWal();
}

int StoreWriter::foldCompleteMonths(FoldPace pace, const std::function<void(const FoldProgress &)> &progress)
{
    return partsOf(*this).m_folder.foldCompleteMonths(pace, progress);
}

std::vector<int> StoreWriter::monthsToFold() const
{
    return partsOf(*this).m_folder.monthsToFold();
}

} // namespace graphd
