#include "store.h"

#include "acedomain.h"
#include "day.h"
#include "rankchunks.h"
#include "splitmix64.h"
#include "statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace graphd {

namespace {

constexpr const char *formatMark = "sitegauge-3";
// Older formats, converted by `migrate`: one row per (domain, day); and the
// chunks of today with the names in a rowid table beside a second b-tree,
// their index, which a first import wrote twice.
constexpr const char *rowPerRankFormat = "sitegauge-1";
constexpr const char *rowidNamesFormat = "sitegauge-2";

// Bulk inserts put this many rows in one statement: the per-statement cost
// is then paid once for many rows.
constexpr int rowsPerBatch = 100;

// Keys: a day chunk is day * dayKeyStride + (domain id / dayChunkDomains), a
// month chunk monthIndex * monthKeyStride + domain id. Both grow with time,
// so the newest day or month is an append at the end of its table.
constexpr std::int64_t maxDomainId = (std::int64_t{1} << 26) - 1;
constexpr std::int64_t dayKeyStride = std::int64_t{1} << 16;
constexpr std::int64_t monthKeyStride = std::int64_t{1} << 26;
static_assert((maxDomainId + 1) / dayChunkDomains <= dayKeyStride);

// A fold works through this many domain ids at a time: one block's month of
// ranks (4,096 ids x 31 days x 4 bytes, 512 KiB) stays in the CPU's caches,
// where a grid of every domain's month (150 MiB for a million) did not.
constexpr std::int64_t foldBlockIds = 4 * dayChunkDomains;

// "INSERT INTO table(columns) VALUES (?,?),(?,?),..." for `rows` rows.
std::string batchInsertSql(const char *tableAndColumns, int columns, int rows)
{
    std::string sql = std::string("INSERT INTO ") + tableAndColumns + " VALUES ";
    for (int row = 0; row < rows; ++row) {
        sql += row ? ",(" : "(";
        for (int column = 0; column < columns; ++column)
            sql += column ? ",?" : "?";
        sql += ')';
    }
    return sql;
}

// How long a connection waits for another one's lock before giving up.
constexpr int busyTimeoutMs = 10000;

// `domains` is one b-tree in name order; ids are handed out 1, 2, 3, ... and
// the largest is kept in meta ('largest_id'), as the table has no id order.
// `days` lists every stored day: how many ranks, its digest, and whether its
// ranks are in month_chunks (folded) or in day_chunks.
constexpr const char *schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS domains(
    name TEXT PRIMARY KEY,
    id INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS days(
    day INTEGER PRIMARY KEY,
    ranks INTEGER NOT NULL,
    digest INTEGER NOT NULL,
    folded INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS day_chunks(
    key INTEGER PRIMARY KEY,
    ranks BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS month_chunks(
    key INTEGER PRIMARY KEY,
    ranks BLOB NOT NULL
);
)sql";

// Every query the store runs, prepared once per connection on first use.
enum class Query {
    Format,
    NewestDay,
    OldestDay,
    FindDomain,
    DomainName,
    AllDomains,
    AllDomainsByName,
    AllDays,
    DayChunk,
    DayChunksOfDay,
    MonthChunk,
    MonthChunksOfMonth,
    IsSample,
    Content,
    SetContent,
    DataVersion,
    DomainCount,
    RankCount,
    DayInfo,
    SetLargestDomainId,
    AddDomainWithId,
    MaxDomainId,
    AddDay,
    SetDayFolded,
    AddDayChunk,
    AddMonthChunk,
    RemoveDay,
    RemoveDayChunks,
    RemoveMonthChunks,
    RemoveAllDays,
    RemoveAllDayChunks,
    RemoveAllMonthChunks,
    RemoveAllDomains,
    ForgetLargestDomainId,
    SetSample,
    ClearSample,
    FoldState,
    SetFoldState,
    ClearFoldState,
    BeginRead,
    BeginWrite,
    Commit,
    Rollback,
    Count
};

constexpr std::array<const char *, static_cast<std::size_t>(Query::Count)> querySql = {
    "SELECT value FROM meta WHERE key = 'format'",
    "SELECT max(day) FROM days",
    "SELECT min(day) FROM days",
    "SELECT id FROM domains WHERE name = ?1",
    "SELECT name FROM domains WHERE id = ?1", // a walk: for single writes only
    "SELECT name, id FROM domains ORDER BY id",
    "SELECT name, id FROM domains ORDER BY name",
    "SELECT day, folded FROM days ORDER BY day",
    "SELECT ranks FROM day_chunks WHERE key = ?1",
    "SELECT key, ranks FROM day_chunks WHERE key BETWEEN ?1 AND ?2 ORDER BY key",
    "SELECT ranks FROM month_chunks WHERE key = ?1",
    "SELECT key, ranks FROM month_chunks WHERE key BETWEEN ?1 AND ?2 ORDER BY key",
    "SELECT value FROM meta WHERE key = 'sample'",
    "SELECT value FROM meta WHERE key = 'content'",
    "INSERT INTO meta(key, value) VALUES ('content', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "PRAGMA data_version",
    "SELECT count(*) FROM domains",
    "SELECT total(ranks) FROM days",
    "SELECT ranks, digest, folded FROM days WHERE day = ?1",
    "INSERT INTO meta(key, value) VALUES ('largest_id', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "INSERT INTO domains(name, id) VALUES (?1, ?2)",
    "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'largest_id'",
    "INSERT INTO days(day, ranks, digest, folded) VALUES (?1, ?2, ?3, 0)",
    "UPDATE days SET folded = 1 WHERE day BETWEEN ?1 AND ?2",
    "INSERT INTO day_chunks(key, ranks) VALUES (?1, ?2)",
    "INSERT INTO month_chunks(key, ranks) VALUES (?1, ?2)",
    "DELETE FROM days WHERE day = ?1",
    "DELETE FROM day_chunks WHERE key BETWEEN ?1 AND ?2",
    "DELETE FROM month_chunks WHERE key BETWEEN ?1 AND ?2",
    "DELETE FROM days",
    "DELETE FROM day_chunks",
    "DELETE FROM month_chunks",
    "DELETE FROM domains",
    "DELETE FROM meta WHERE key = 'largest_id'",
    "INSERT INTO meta(key, value) VALUES ('sample', '1') ON CONFLICT(key) DO UPDATE SET value = '1'",
    "DELETE FROM meta WHERE key = 'sample'",
    "SELECT value FROM meta WHERE key = 'folding'",
    "INSERT INTO meta(key, value) VALUES ('folding', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "DELETE FROM meta WHERE key = 'folding'",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

// Months counted from 1970-01 (0), so that a month is one small number.
int monthIndexOf(int day)
{
    const CivilDate date = civilFromDay(day);
    return (date.year - 1970) * 12 + static_cast<int>(date.month) - 1;
}

int firstDayOfMonthIndex(int monthIndex)
{
    const int year = 1970 + (monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12);
    const int month = monthIndex - (year - 1970) * 12 + 1;
    return dayFromCivil(year, static_cast<unsigned>(month), 1);
}

std::int64_t dayChunkKey(int day, std::int64_t domainId)
{
    return day * dayKeyStride + domainId / dayChunkDomains;
}

std::int64_t monthChunkKey(int monthIndex, std::int64_t domainId)
{
    return monthIndex * monthKeyStride + domainId;
}

// A day's share of the content version: the day is mixed in, so that the
// same ranks on another day count differently.
std::uint64_t dayTerm(int day, std::uint64_t digest)
{
    SplitMix64 mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(day)) * 0x9e3779b97f4a7c15ull ^ digest);
    return mix.next();
}

struct DayEntry
{
    int day;
    bool folded;
};

// A month being folded a slice at a time: its domains with ids below `below`
// are in month chunks already, the others still in its days' chunks. At
// most one month is, kept in meta as "MONTH BELOW".
struct FoldInProgress
{
    int monthIndex = std::numeric_limits<int>::min();
    std::int64_t below = 0;

    bool folded(int day, std::int64_t id) const { return id < below && monthIndexOf(day) == monthIndex; }
};

// A slice is this share of the domains: a month's fold is spread over the
// first eight imports of the next month, each paying about 0.4 s of it for a
// million domains instead of 3 s on one day.
constexpr std::int64_t foldSlices = 8;

} // namespace

class Store::Impl
{
public:
    explicit Impl(std::string filePath) : path(std::move(filePath)) {}
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    ~Impl()
    {
        for (Statement &statement : statements)
            statement = Statement();
        domainBatch = Statement();
        monthBatch = Statement();
        sqlite3_close_v2(db);
    }

    Statement &statement(Query query)
    {
        Statement &slot = statements[static_cast<std::size_t>(query)];
        if (!slot.isPrepared())
            slot = Statement(db, querySql[static_cast<std::size_t>(query)], &path);
        return slot;
    }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw StoreError(path + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    }

    void execute(const char *sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string reason = message ? message : sqlite3_errmsg(db);
            sqlite3_free(message);
            throw StoreError(path + ": " + reason);
        }
    }

    void open(int flags)
    {
        const std::string &name = uri.empty() ? path : uri;
        if (sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("cannot open the store");
        sqlite3_busy_timeout(db, busyTimeoutMs);
    }

    // Reads the format mark; "" when the file is a database without one.
    // A file that is not a database at all fails here, on the first read.
    std::string formatOfFile()
    {
        sqlite3_stmt *probe = nullptr;
        const char *sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'";
        int code = sqlite3_prepare_v2(db, sql, -1, &probe, nullptr);
        bool hasMeta = false;
        if (code == SQLITE_OK) {
            code = sqlite3_step(probe);
            hasMeta = code == SQLITE_ROW && sqlite3_column_int(probe, 0) > 0;
        }
        sqlite3_finalize(probe);
        if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
            if (code == SQLITE_NOTADB)
                throw StoreError(path + ": not a Sitegauge store (the file is not an SQLite database)");
            fail("cannot read the store");
        }
        if (!hasMeta)
            return {};
        Statement &format = statement(Query::Format);
        StatementReset resetAfter(format);
        return format.step() ? format.columnText(0) : std::string();
    }

    bool hasAnyTable()
    {
        sqlite3_stmt *probe = nullptr;
        const char *sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'table'";
        if (sqlite3_prepare_v2(db, sql, -1, &probe, nullptr) != SQLITE_OK)
            fail("cannot read the store");
        const bool any = sqlite3_step(probe) == SQLITE_ROW && sqlite3_column_int(probe, 0) > 0;
        sqlite3_finalize(probe);
        return any;
    }

    void checkFormat(const std::string &format)
    {
        if (format.empty())
            throw StoreError(path + ": not a Sitegauge store (no format mark)");
        if (format == rowPerRankFormat || format == rowidNamesFormat)
            throw StoreError(path + ": the store is in the older format '" + format
                             + "'; convert it once with 'sitegauge-graphd migrate --db " + path + "'");
        if (format != formatMark)
            throw StoreError(path + ": unsupported store format '" + format + "' (this program reads '"
                             + formatMark + "')");
    }

    // WAL lets readers go on reading while an import writes; NORMAL
    // synchronisation is safe in WAL mode (a crash may lose the last commit,
    // never corrupt the file). The WAL is cut back after big transactions,
    // so that it does not keep the size of the largest fold.
    void setWriteMode()
    {
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        execute("PRAGMA journal_size_limit = 67108864");
        // An import walks every name and a fold every day chunk of a month:
        // mapped, those pages are read without a copy each.
        execute("PRAGMA mmap_size = 17179869184");
        // A fold slice changes some 30 MiB of pages: with SQLite's default
        // 2 MiB cache they spill to the WAL before the commit, and again.
        execute("PRAGMA cache_size = -262144");
    }

    // A chart reads a few hundred chunks spread over the file. Mapped, the
    // file's pages are read without a system call each (SQLite maps up to its
    // compiled limit, 2 GiB on Debian); the page cache keeps the pages beyond.
    void setReadCache()
    {
        execute("PRAGMA mmap_size = 17179869184");
        execute("PRAGMA cache_size = -32768");
    }

    std::optional<std::int64_t> singleInt(Query query)
    {
        Statement &s = statement(query);
        StatementReset resetAfter(s);
        if (!s.step() || s.columnIsNull(0))
            return std::nullopt;
        return s.columnInt(0);
    }

    Statement &batchStatement(Statement &slot, const char *tableAndColumns, int columns)
    {
        if (!slot.isPrepared())
            slot = Statement(db, batchInsertSql(tableAndColumns, columns, rowsPerBatch), &path);
        return slot;
    }

    // The list of days, read again only when the file changed (another
    // connection's commit moves data_version; our own writes clear it).
    const std::vector<DayEntry> &dayIndex()
    {
        const std::int64_t version = singleInt(Query::DataVersion).value_or(0);
        if (!dayIndexValid || version != dayIndexVersion) {
            dayEntries.clear();
            Statement &s = statement(Query::AllDays);
            StatementReset resetAfter(s);
            while (s.step())
                dayEntries.push_back(DayEntry{static_cast<int>(s.columnInt(0)), s.columnInt(1) != 0});
            foldInProgress = readFoldInProgress();
            dayIndexVersion = version;
            dayIndexValid = true;
        }
        return dayEntries;
    }

    const FoldInProgress &foldState()
    {
        dayIndex();
        return foldInProgress;
    }

    FoldInProgress readFoldInProgress()
    {
        Statement &s = statement(Query::FoldState);
        StatementReset resetAfter(s);
        FoldInProgress state;
        if (!s.step())
            return state;
        const std::string value = s.columnText(0);
        const char *end = value.data() + value.size();
        auto [afterMonth, monthError] = std::from_chars(value.data(), end, state.monthIndex);
        if (monthError != std::errc() || afterMonth == end || *afterMonth != ' ')
            throw StoreError(path + ": damaged fold state '" + value + "'");
        auto [afterBelow, belowError] = std::from_chars(afterMonth + 1, end, state.below);
        if (belowError != std::errc() || afterBelow != end || state.below < 0)
            throw StoreError(path + ": damaged fold state '" + value + "'");
        return state;
    }

    bool hasFoldedDay(int monthIndex)
    {
        for (const DayEntry &entry : dayIndex())
            if (entry.folded && monthIndexOf(entry.day) == monthIndex)
                return true;
        return false;
    }

    void changed() { dayIndexValid = false; }

    void convertRowidNames();

    enum class FoldSpan { Whole, Slice };
    using MonthDays = std::array<int, maxMonthDays>; // per day of the month: 0 absent, 1 folded, 2 day-major

    // Folds a month's day-major days into its month chunks, inside the
    // caller's transaction: all of its domains, or the next slice of them
    // (see FoldInProgress).
    FoldProgress foldMonth(int monthIndex, FoldSpan span)
    {
        const int firstDay = firstDayOfMonthIndex(monthIndex);
        const int dayCount = firstDayOfMonthIndex(monthIndex + 1) - firstDay;
        const int lastDay = firstDay + dayCount - 1;

        // Which days of the month are stored, and where.
        MonthDays state{};
        for (const DayEntry &entry : dayIndex())
            if (entry.day >= firstDay && entry.day <= lastDay)
                state[static_cast<std::size_t>(entry.day - firstDay)] = entry.folded ? 1 : 2;

        // A month chunk of an id beyond the largest has no domain: the store is damaged.
        const std::int64_t largestId = singleInt(Query::MaxDomainId).value_or(0);
        {
            Statement &s = statement(Query::MonthChunksOfMonth);
            StatementReset resetAfter(s);
            s.bind(1, monthChunkKey(monthIndex, largestId + 1)).bind(2, monthChunkKey(monthIndex, maxDomainId));
            if (s.step())
                throw StoreError(path + ": damaged ranks of the month of " + isoDay(firstDay));
        }

        // Slices go on where the last one ended; whole folds of a month in
        // progress too (its ids below are final).
        const FoldInProgress inProgress = foldState();
        const std::int64_t from = inProgress.monthIndex == monthIndex ? inProgress.below : 0;
        std::int64_t to = largestId;
        if (span == FoldSpan::Slice) {
            const std::int64_t share = (largestId + foldSlices) / foldSlices;
            const std::int64_t slice = (share + foldBlockIds - 1) / foldBlockIds * foldBlockIds;
            to = std::min(largestId, from + slice - 1);
        }
        foldBlocks(monthIndex, state, dayCount, from, to);

        if (to >= largestId) {
            statement(Query::RemoveDayChunks).bind(1, dayChunkKey(firstDay, 0)).bind(2, dayChunkKey(lastDay, maxDomainId)).run();
            statement(Query::SetDayFolded).bind(1, std::int64_t{firstDay}).bind(2, std::int64_t{lastDay}).run();
            if (inProgress.monthIndex == monthIndex)
                statement(Query::ClearFoldState).run();
        } else {
            for (int day = 0; day < dayCount; ++day)
                if (state[static_cast<std::size_t>(day)] == 2)
                    statement(Query::RemoveDayChunks)
                        .bind(1, dayChunkKey(firstDay + day, from))
                        .bind(2, dayChunkKey(firstDay + day, to))
                        .run();
            const std::string value = std::to_string(monthIndex) + " " + std::to_string(to + 1);
            statement(Query::SetFoldState).bind(1, value).run();
        }
        changed();
        return FoldProgress{firstDay, to, largestId};
    }

    // Writes the month chunks of ids [from, to] from the month's folded days
    // (state 1, in its month chunks) and day-major days (state 2), a block
    // of ids at a time: grid[(id - blockFirst) * dayCount + dayOfMonth].
    void foldBlocks(int monthIndex, const MonthDays &state, int dayCount, std::int64_t from, std::int64_t to)
    {
        const int firstDay = firstDayOfMonthIndex(monthIndex);
        const bool anyStored = std::any_of(state.begin(), state.end(), [](int day) { return day != 0; });
        std::vector<std::uint32_t> grid(static_cast<std::size_t>(foldBlockIds) * static_cast<std::size_t>(dayCount));
        std::vector<std::string> blobs(rowsPerBatch);
        std::vector<std::int64_t> keys(rowsPerBatch);
        for (std::int64_t blockFirst = from; blockFirst <= to; blockFirst += foldBlockIds) {
            const std::int64_t blockLast = std::min(blockFirst + foldBlockIds - 1, to);
            std::fill(grid.begin(), grid.end(), 0u);
            const auto cell = [&](std::int64_t id, int day) -> std::uint32_t & {
                return grid[static_cast<std::size_t>(id - blockFirst) * static_cast<std::size_t>(dayCount)
                            + static_cast<std::size_t>(day)];
            };
            {
                Statement &s = statement(Query::MonthChunksOfMonth);
                StatementReset resetAfter(s);
                s.bind(1, monthChunkKey(monthIndex, blockFirst)).bind(2, monthChunkKey(monthIndex, blockLast));
                std::array<std::uint32_t, maxMonthDays> month{};
                while (s.step()) {
                    const std::int64_t id = s.columnInt(0) - monthChunkKey(monthIndex, 0);
                    if (id < 1 || !decodeMonthChunk(s.columnBlob(1), month.data()))
                        throw StoreError(path + ": damaged ranks of the month of " + isoDay(firstDay));
                    // Only days still folded count: a day removed or imported again
                    // since the last fold is stale here.
                    for (int day = 0; day < dayCount; ++day)
                        if (state[static_cast<std::size_t>(day)] == 1)
                            cell(id, day) = month[static_cast<std::size_t>(day)];
                }
            }
            for (int day = 0; day < dayCount; ++day) {
                if (state[static_cast<std::size_t>(day)] != 2)
                    continue;
                Statement &s = statement(Query::DayChunksOfDay);
                StatementReset resetAfter(s);
                s.bind(1, dayChunkKey(firstDay + day, blockFirst)).bind(2, dayChunkKey(firstDay + day, blockLast));
                while (s.step()) {
                    const std::int64_t base = (s.columnInt(0) - dayChunkKey(firstDay + day, 0)) * dayChunkDomains;
                    const std::string_view chunk = s.columnBlob(1);
                    if (!dayChunkIsValid(chunk))
                        throw StoreError(path + ": damaged ranks of day " + isoDay(firstDay + day));
                    forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) {
                        const std::int64_t id = base + static_cast<std::int64_t>(slot);
                        if (id >= blockFirst && id <= blockLast)
                            cell(id, day) = rank;
                    });
                }
            }

            statement(Query::RemoveMonthChunks)
                .bind(1, monthChunkKey(monthIndex, blockFirst))
                .bind(2, monthChunkKey(monthIndex, blockLast))
                .run();
            if (!anyStored)
                continue;
            // Written in key order, many rows a statement: an append when the
            // month is the newest folded one.
            Statement &batch = batchStatement(monthBatch, "month_chunks(key, ranks)", 2);
            int pending = 0;
            for (std::int64_t id = std::max<std::int64_t>(blockFirst, 1); id <= blockLast; ++id) {
                const std::uint32_t *ranks = &cell(id, 0);
                if (std::all_of(ranks, ranks + dayCount, [](std::uint32_t rank) { return rank == 0; }))
                    continue;
                encodeMonthChunk(ranks, dayCount, blobs[static_cast<std::size_t>(pending)]);
                keys[static_cast<std::size_t>(pending)] = monthChunkKey(monthIndex, id);
                if (++pending == rowsPerBatch) {
                    for (int row = 0; row < rowsPerBatch; ++row)
                        batch.bind(2 * row + 1, keys[static_cast<std::size_t>(row)])
                            .bindBlob(2 * row + 2, blobs[static_cast<std::size_t>(row)]);
                    batch.run();
                    pending = 0;
                }
            }
            Statement &single = statement(Query::AddMonthChunk);
            for (int row = 0; row < pending; ++row) {
                single.bind(1, keys[static_cast<std::size_t>(row)]).bindBlob(2, blobs[static_cast<std::size_t>(row)]);
                single.run();
            }
        }
    }

    std::uint32_t rankOnUnfoldedDay(int day, std::int64_t id)
    {
        Statement &s = statement(Query::DayChunk);
        StatementReset resetAfter(s);
        s.bind(1, dayChunkKey(day, id));
        if (!s.step())
            return 0;
        const std::string_view chunk = s.columnBlob(0);
        if (!dayChunkIsValid(chunk))
            throw StoreError(path + ": damaged ranks of day " + isoDay(day));
        return rankInDayChunk(chunk, static_cast<std::size_t>(id % dayChunkDomains));
    }

    // False when the domain has no chunk for that month.
    bool readMonthChunk(int monthIndex, std::int64_t id, std::uint32_t *ranks)
    {
        Statement &s = statement(Query::MonthChunk);
        StatementReset resetAfter(s);
        s.bind(1, monthChunkKey(monthIndex, id));
        if (!s.step())
            return false;
        if (!decodeMonthChunk(s.columnBlob(0), ranks))
            throw StoreError(path + ": damaged ranks of the month of " + isoDay(firstDayOfMonthIndex(monthIndex)));
        return true;
    }

    std::vector<RankPoint> ranksBetween(std::int64_t id, int firstDay, int lastDay)
    {
        std::vector<RankPoint> points;
        const std::vector<DayEntry> &index = dayIndex();
        auto it = std::lower_bound(index.begin(), index.end(), firstDay,
                                   [](const DayEntry &entry, int day) { return entry.day < day; });
        std::array<std::uint32_t, maxMonthDays> month{};
        int monthRead = -1;
        bool monthFound = false;
        const FoldInProgress &inProgress = foldState();
        for (; it != index.end() && it->day <= lastDay; ++it) {
            std::uint32_t rank = 0;
            if (it->folded || inProgress.folded(it->day, id)) {
                const int monthIndex = monthIndexOf(it->day);
                if (monthIndex != monthRead) {
                    monthFound = readMonthChunk(monthIndex, id, month.data());
                    monthRead = monthIndex;
                }
                if (monthFound)
                    rank = month[static_cast<std::size_t>(it->day - firstDayOfMonthIndex(monthIndex))];
            } else {
                rank = rankOnUnfoldedDay(it->day, id);
            }
            if (rank)
                points.push_back(RankPoint{it->day, static_cast<int>(rank)});
        }
        return points;
    }

    void adjustContent(std::uint64_t removed, std::uint64_t added)
    {
        const auto current = static_cast<std::uint64_t>(singleInt(Query::Content).value_or(0));
        Statement &s = statement(Query::SetContent);
        s.bind(1, static_cast<std::int64_t>(current - removed + added));
        s.run();
    }

    void removeDay(int day)
    {
        // A day of a month folding by slices is partly in month chunks:
        // the fold is finished first, so that the day can be replaced whole.
        if (foldState().monthIndex == monthIndexOf(day))
            foldMonth(monthIndexOf(day), FoldSpan::Whole);
        Statement &info = statement(Query::DayInfo);
        std::uint64_t digest = 0;
        bool present = false;
        {
            StatementReset resetAfter(info);
            info.bind(1, std::int64_t{day});
            if (info.step()) {
                present = true;
                digest = static_cast<std::uint64_t>(info.columnInt(1));
            }
        }
        if (!present)
            return;
        // A folded day's ranks stay in its month chunks until the month is
        // folded again; without a row in `days` nobody reads them.
        statement(Query::RemoveDayChunks).bind(1, dayChunkKey(day, 0)).bind(2, dayChunkKey(day, maxDomainId)).run();
        statement(Query::RemoveDay).bind(1, std::int64_t{day}).run();
        adjustContent(dayTerm(day, digest), 0);
        changed();
    }

    void writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest)
    {
        removeDay(day);
        if (ranks.empty())
            return;
        std::array<std::uint32_t, dayChunkDomains> slots{};
        std::string blob;
        Statement &add = statement(Query::AddDayChunk);
        std::size_t i = 0;
        while (i < ranks.size()) {
            const std::int64_t chunk = ranks[i].first / dayChunkDomains;
            slots.fill(0);
            for (; i < ranks.size() && ranks[i].first / dayChunkDomains == chunk; ++i) {
                const auto [id, rank] = ranks[i];
                if (id < 1 || id > maxDomainId || rank < 1)
                    throw StoreError(path + ": domain id " + std::to_string(id) + " or rank " + std::to_string(rank)
                                     + " out of range");
                slots[static_cast<std::size_t>(id % dayChunkDomains)] = static_cast<std::uint32_t>(rank);
            }
            encodeDayChunk(slots.data(), slots.size(), blob);
            add.bind(1, dayChunkKey(day, chunk * dayChunkDomains)).bindBlob(2, blob);
            add.run();
        }
        statement(Query::AddDay)
            .bind(1, std::int64_t{day})
            .bind(2, static_cast<std::int64_t>(ranks.size()))
            .bind(3, static_cast<std::int64_t>(digest))
            .run();
        adjustContent(0, dayTerm(day, digest));
        changed();
    }

    std::string path;
    std::string uri; // set when the file is opened as an immutable URI
    sqlite3 *db = nullptr;
    std::array<Statement, static_cast<std::size_t>(Query::Count)> statements;
    Statement domainBatch;
    Statement monthBatch;
    std::vector<DayEntry> dayEntries;
    FoldInProgress foldInProgress;
    std::int64_t dayIndexVersion = 0;
    bool dayIndexValid = false;
};

Store::Store(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Store::Store(Store &&) noexcept = default;
Store &Store::operator=(Store &&) noexcept = default;
Store::~Store() = default;

Store Store::openForReading(const std::string &path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw StoreError(path + ": cannot open the store: no such file");
    if (std::filesystem::is_directory(path, error))
        throw StoreError(path + ": cannot open the store: it is a directory");

    // Read-only, so that a store the service may not write is served. In WAL
    // mode even a reader needs the -shm and -wal files; where they cannot be
    // made (a read-only mount, a folder of another user) the file is opened
    // immutable: SQLite then takes no locks and never looks for changes made
    // in place, which such a file cannot get anyway.
    auto impl = std::make_unique<Impl>(path);
    impl->open(SQLITE_OPEN_READONLY);
    std::string format;
    try {
        format = impl->formatOfFile();
    } catch (const StoreError &readOnlyError) {
        // Only for want of those files: a locked or damaged store stays an error.
        const int code = sqlite3_errcode(impl->db) & 0xff;
        if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY)
            throw;
        std::string uri = "file:";
        for (const char c : path) {
            if (c == '%' || c == '?' || c == '#')
                uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
            else
                uri += c;
        }
        auto immutable = std::make_unique<Impl>(path);
        immutable->uri = uri + "?immutable=1";
        immutable->open(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        try {
            format = immutable->formatOfFile();
        } catch (const StoreError &) {
            throw readOnlyError;
        }
        impl = std::move(immutable);
    }
    impl->checkFormat(format);
    impl->setReadCache();
    return Store(std::move(impl));
}

bool Store::isImmutable() const
{
    return !d->uri.empty();
}

Store Store::openForWriting(const std::string &path)
{
    auto impl = std::make_unique<Impl>(path);
    impl->open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

    const std::string format = impl->formatOfFile();
    if (format.empty() && impl->hasAnyTable())
        throw StoreError(path + ": not a Sitegauge store (a database with other tables)");
    if (!format.empty())
        impl->checkFormat(format);

    if (format.empty()) // before the first table; fewer, bigger writes for day chunks of a few KiB
        impl->execute("PRAGMA page_size = 16384");
    impl->setWriteMode();
    if (format.empty()) {
        impl->execute("BEGIN IMMEDIATE");
        impl->execute(schemaSql);
        impl->execute("INSERT OR IGNORE INTO meta(key, value) VALUES ('format', 'sitegauge-3')");
        impl->execute("COMMIT");
    }
    return Store(std::move(impl));
}

const std::string &Store::path() const
{
    return d->path;
}

std::optional<int> Store::newestDay() const
{
    if (auto day = d->singleInt(Query::NewestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::optional<int> Store::oldestDay() const
{
    if (auto day = d->singleInt(Query::OldestDay))
        return static_cast<int>(*day);
    return std::nullopt;
}

std::optional<std::vector<RankPoint>> Store::history(const std::string &normalizedDomain, int firstDay,
                                                     int lastDay) const
{
    const auto id = findDomainId(aceDomain(normalizedDomain));
    if (!id)
        return std::nullopt;

    std::vector<RankPoint> points = d->ranksBetween(*id, firstDay, lastDay);
    if (points.empty()) {
        // Known by name but perhaps without a single rank left (its days were
        // imported again without it): that is "no data" too.
        const auto oldest = oldestDay();
        if (!oldest || d->ranksBetween(*id, *oldest, *newestDay()).empty())
            return std::nullopt;
    }
    return points;
}

bool Store::isSample() const
{
    Statement &s = d->statement(Query::IsSample);
    StatementReset resetAfter(s);
    return s.step() && s.columnText(0) == "1";
}

std::int64_t Store::dataVersion() const
{
    return d->singleInt(Query::DataVersion).value_or(0);
}

std::uint64_t Store::contentVersion() const
{
    return static_cast<std::uint64_t>(d->singleInt(Query::Content).value_or(0));
}

std::int64_t Store::domainCount() const
{
    return d->singleInt(Query::DomainCount).value_or(0);
}

std::int64_t Store::largestDomainId() const
{
    return d->singleInt(Query::MaxDomainId).value_or(0);
}

std::int64_t Store::rankCount() const
{
    return d->singleInt(Query::RankCount).value_or(0);
}

std::int64_t Store::rankCountOnDay(int day) const
{
    Statement &s = d->statement(Query::DayInfo);
    StatementReset resetAfter(s);
    s.bind(1, std::int64_t{day});
    return s.step() ? s.columnInt(0) : 0;
}

std::vector<int> Store::days() const
{
    std::vector<int> result;
    for (const DayEntry &entry : d->dayIndex())
        result.push_back(entry.day);
    return result;
}

void Store::beginRead()
{
    d->statement(Query::BeginRead).run();
}

void Store::beginWrite()
{
    d->statement(Query::BeginWrite).run();
}

void Store::commit()
{
    d->statement(Query::Commit).run();
}

void Store::rollback()
{
    d->changed();
    if (inTransaction())
        d->statement(Query::Rollback).run();
}

bool Store::inTransaction() const
{
    return sqlite3_get_autocommit(d->db) == 0;
}

std::optional<std::int64_t> Store::findDomainId(const std::string &normalizedDomain) const
{
    Statement &s = d->statement(Query::FindDomain);
    StatementReset resetAfter(s);
    s.bind(1, normalizedDomain);
    if (!s.step())
        return std::nullopt;
    return s.columnInt(0);
}

void Store::forEachDomain(const std::function<void(std::string_view, std::int64_t)> &visit) const
{
    Statement &s = d->statement(Query::AllDomains);
    StatementReset resetAfter(s);
    while (s.step())
        visit(s.columnView(0), s.columnInt(1));
}

void Store::forEachDomainByName(const std::function<void(std::string_view, std::int64_t)> &visit) const
{
    Statement &s = d->statement(Query::AllDomainsByName);
    StatementReset resetAfter(s);
    while (s.step())
        visit(s.columnView(0), s.columnInt(1));
}

std::int64_t Store::domainId(const std::string &normalizedDomain)
{
    if (auto id = findDomainId(normalizedDomain))
        return *id;
    return addDomain(normalizedDomain);
}

std::int64_t Store::addDomain(std::string_view normalizedDomain)
{
    return addDomains(std::span<const std::string_view>(&normalizedDomain, 1));
}

std::int64_t Store::addDomains(std::span<const std::string_view> normalizedDomains)
{
    const std::int64_t firstId = d->singleInt(Query::MaxDomainId).value_or(0) + 1;
    if (firstId + static_cast<std::int64_t>(normalizedDomains.size()) - 1 > maxDomainId)
        throw StoreError(d->path + ": the store holds as many domains as it can (" + std::to_string(maxDomainId)
                         + ")");
    std::int64_t id = firstId;
    std::size_t i = 0;
    if (normalizedDomains.size() >= rowsPerBatch) {
        Statement &batch = d->batchStatement(d->domainBatch, "domains(name, id)", 2);
        for (; i + rowsPerBatch <= normalizedDomains.size(); i += rowsPerBatch) {
            for (int row = 0; row < rowsPerBatch; ++row, ++id)
                batch.bind(2 * row + 1, normalizedDomains[i + row]).bind(2 * row + 2, id);
            batch.run();
        }
    }
    Statement &single = d->statement(Query::AddDomainWithId);
    for (; i < normalizedDomains.size(); ++i, ++id) {
        single.bind(1, normalizedDomains[i]).bind(2, id);
        single.run();
    }
    if (!normalizedDomains.empty())
        d->statement(Query::SetLargestDomainId).bind(1, id - 1).run();
    return firstId;
}

std::uint64_t Store::rankDigest(std::string_view normalizedDomain, int rank)
{
    SplitMix64 mix(SplitMix64::seedFromName(normalizedDomain) ^ (static_cast<std::uint64_t>(rank) << 32));
    return mix.next();
}

void Store::writeDay(int day, std::span<const std::pair<std::int64_t, int>> ranks, std::uint64_t digest)
{
    d->writeDay(day, ranks, digest);
}

std::vector<std::pair<std::int64_t, int>> Store::dayRanks(int day) const
{
    std::vector<std::pair<std::int64_t, int>> ranks;
    bool folded = false;
    {
        Statement &info = d->statement(Query::DayInfo);
        StatementReset resetAfter(info);
        info.bind(1, std::int64_t{day});
        if (!info.step())
            return ranks;
        folded = info.columnInt(2) != 0;
    }
    // Folded days are in their month's chunks; a day of a month folding by
    // slices has its ids below the slices' end there, the rest in day chunks.
    const FoldInProgress &inProgress = d->foldState();
    const std::int64_t foldedBelow = folded                                         ? maxDomainId + 1
                                     : inProgress.monthIndex == monthIndexOf(day) ? inProgress.below
                                                                                  : 0;
    if (foldedBelow > 0) {
        const int monthIndex = monthIndexOf(day);
        const auto dayOfMonth = static_cast<std::size_t>(day - firstDayOfMonthIndex(monthIndex));
        Statement &s = d->statement(Query::MonthChunksOfMonth);
        StatementReset resetAfter(s);
        s.bind(1, monthChunkKey(monthIndex, 0)).bind(2, monthChunkKey(monthIndex, foldedBelow - 1));
        std::array<std::uint32_t, maxMonthDays> month{};
        while (s.step()) {
            if (!decodeMonthChunk(s.columnBlob(1), month.data()))
                throw StoreError(d->path + ": damaged ranks of the month of " + isoDay(day));
            if (month[dayOfMonth])
                ranks.emplace_back(s.columnInt(0) - monthChunkKey(monthIndex, 0), static_cast<int>(month[dayOfMonth]));
        }
        if (folded)
            return ranks;
    }
    Statement &s = d->statement(Query::DayChunksOfDay);
    StatementReset resetAfter(s);
    s.bind(1, dayChunkKey(day, foldedBelow)).bind(2, dayChunkKey(day, maxDomainId));
    while (s.step()) {
        const std::int64_t base = (s.columnInt(0) - dayChunkKey(day, 0)) * dayChunkDomains;
        const std::string_view chunk = s.columnBlob(1);
        if (!dayChunkIsValid(chunk))
            throw StoreError(d->path + ": damaged ranks of day " + isoDay(day));
        forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) {
            ranks.emplace_back(base + static_cast<std::int64_t>(slot), static_cast<int>(rank));
        });
    }
    return ranks;
}

void Store::putRank(std::int64_t domainId, int day, int rank)
{
    std::string name;
    {
        Statement &s = d->statement(Query::DomainName);
        StatementReset resetAfter(s);
        s.bind(1, domainId);
        if (!s.step())
            throw StoreError(d->path + ": no domain with id " + std::to_string(domainId));
        name = s.columnText(0);
    }
    std::uint64_t digest = 0;
    {
        Statement &info = d->statement(Query::DayInfo);
        StatementReset resetAfter(info);
        info.bind(1, std::int64_t{day});
        if (info.step())
            digest = static_cast<std::uint64_t>(info.columnInt(1));
    }
    auto ranks = dayRanks(day);
    auto at = std::lower_bound(ranks.begin(), ranks.end(), std::pair<std::int64_t, int>(domainId, 0));
    if (at != ranks.end() && at->first == domainId) {
        digest -= rankDigest(name, at->second);
        at->second = rank;
    } else {
        ranks.insert(at, {domainId, rank});
    }
    digest += rankDigest(name, rank);
    writeDay(day, ranks, digest);
}

void Store::insertRank(std::int64_t domainId, int day, int rank)
{
    for (const auto &[id, existing] : dayRanks(day))
        if (id == domainId)
            throw StoreError(d->path + ": UNIQUE constraint failed: domain " + std::to_string(domainId)
                             + " already has a rank on " + isoDay(day));
    putRank(domainId, day, rank);
}

void Store::removeDay(int day)
{
    d->removeDay(day);
}

void Store::removeAll()
{
    d->statement(Query::RemoveAllDays).run();
    d->statement(Query::RemoveAllDayChunks).run();
    d->statement(Query::RemoveAllMonthChunks).run();
    d->statement(Query::RemoveAllDomains).run();
    d->statement(Query::ForgetLargestDomainId).run();
    d->statement(Query::ClearFoldState).run();
    Statement &s = d->statement(Query::SetContent);
    s.bind(1, std::int64_t{0});
    s.run();
    d->changed();
}

std::vector<int> Store::monthsToFold() const
{
    std::vector<int> months;
    const auto newest = newestDay();
    if (!newest)
        return months;
    const int newestMonth = monthIndexOf(*newest);
    for (const DayEntry &entry : d->dayIndex()) {
        const int month = monthIndexOf(entry.day);
        if (!entry.folded && month < newestMonth && (months.empty() || months.back() != firstDayOfMonthIndex(month)))
            months.push_back(firstDayOfMonthIndex(month));
    }
    return months;
}

void Store::foldMonth(int firstDay)
{
    d->foldMonth(monthIndexOf(firstDay), Impl::FoldSpan::Whole);
}

int Store::foldCompleteMonths(FoldPace pace, const std::function<void(const FoldProgress &)> &progress)
{
    const auto newest = newestDay();
    int count = 0;
    bool wrote = false;
    for (int month : monthsToFold()) {
        const int monthIndex = monthIndexOf(month);
        // Only the month just before the newest one, folding for the first
        // time, goes in slices: its days are the ones charts still read most.
        const bool sliced = pace == FoldPace::Sliced && monthIndex == monthIndexOf(*newest) - 1
                            && !d->hasFoldedDay(monthIndex);
        FoldProgress report;
        beginWrite();
        try {
            report = d->foldMonth(monthIndex, sliced ? Impl::FoldSpan::Slice : Impl::FoldSpan::Whole);
            commit();
        } catch (...) {
            rollback();
            throw;
        }
        wrote = true;
        if (report.done())
            ++count;
        if (progress)
            progress(report);
    }
    if (wrote)
        d->execute("PRAGMA wal_checkpoint(TRUNCATE)");

    return count;
}

// The names of a store of an older format, from their rowid table into the
// one b-tree of today, with the largest id kept beside it.
void Store::Impl::convertRowidNames()
{
    execute("ALTER TABLE domains RENAME TO rowid_domains");
    execute(schemaSql);
    execute("INSERT INTO domains(name, id) SELECT name, id FROM rowid_domains ORDER BY name");
    execute("INSERT INTO meta(key, value) SELECT 'largest_id', max(id) FROM rowid_domains WHERE id IS NOT NULL "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    execute("DROP TABLE rowid_domains");
}

bool Store::migrate(const std::string &path, const std::function<void(int day)> &converted)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw StoreError(path + ": cannot open the store: no such file");
    auto impl = std::make_unique<Impl>(path);
    impl->open(SQLITE_OPEN_READWRITE);
    const std::string format = impl->formatOfFile();
    if (format == formatMark)
        return false;
    if (format != rowPerRankFormat && format != rowidNamesFormat)
        impl->checkFormat(format); // throws: not a store, or a format this program does not know
    impl->setWriteMode();
    Store store(std::move(impl));

    store.beginWrite();
    try {
        if (format == rowPerRankFormat) {
            store.d->execute(schemaSql); // the chunk tables; the names keep their old table for now
            // The old rows, one day at a time in domain order (its day index
            // finds them), with their names for the digest.
            std::vector<int> oldDays;
            {
                Statement s(store.d->db, "SELECT DISTINCT day FROM ranks ORDER BY day", &store.d->path);
                while (s.step())
                    oldDays.push_back(static_cast<int>(s.columnInt(0)));
            }
            Statement dayRows(store.d->db,
                              "SELECT r.domain_id, r.rank, d.name FROM ranks r JOIN domains d ON d.id = r.domain_id "
                              "WHERE r.day = ?1 ORDER BY r.domain_id",
                              &store.d->path);
            std::vector<std::pair<std::int64_t, int>> ranks;
            for (int day : oldDays) {
                ranks.clear();
                std::uint64_t digest = 0;
                dayRows.bind(1, std::int64_t{day});
                while (dayRows.step()) {
                    const int rank = static_cast<int>(dayRows.columnInt(1));
                    ranks.emplace_back(dayRows.columnInt(0), rank);
                    digest += rankDigest(dayRows.columnView(2), rank);
                }
                dayRows.reset();
                store.writeDay(day, ranks, digest);
                if (converted)
                    converted(day);
            }
            dayRows = Statement();
            store.d->execute("DROP TABLE ranks");
        }
        store.d->convertRowidNames();
        store.d->execute("UPDATE meta SET value = 'sitegauge-3' WHERE key = 'format'");
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
    store.foldCompleteMonths();
    store.d->execute("VACUUM");
    return true;
}

void Store::setSample(bool sample)
{
    d->statement(sample ? Query::SetSample : Query::ClearSample).run();
}

void Store::setCacheSizeKiB(int kib)
{
    d->execute(("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
}

} // namespace graphd
