#pragma once

#include "statement.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace graphd {

// The mark in meta('format') of the layout this program reads and writes.
inline constexpr const char *kFormatMark = "sitegauge-5";
// Older formats, converted by `migrate`: one row per (domain, day); the
// chunks with the names in a rowid table beside a second b-tree, their
// index, which a first import wrote twice; today's tables with every day
// chunk in the dense form (see rankchunks.h), which an older program reads
// alone; and today's tables with a month row per domain (rankchunks.h's
// month chunks) where today's hold a month group of kMonthGroupIds domains
// (monthgroup.h). The three chunked formats all keep month rows per domain.
inline constexpr const char *kRowPerRankFormat = "sitegauge-1";
inline constexpr const char *kRowidNamesFormat = "sitegauge-2";
inline constexpr const char *kDenseChunksFormat = "sitegauge-3";
inline constexpr const char *kDomainMonthsFormat = "sitegauge-4";

// True for the marks of the older formats `migrate` converts.
bool isOlderFormat(const std::string &format);

// The writer's SQLite page cache, in KiB, for every writing connection (the
// import command's included). A fold slice changes some 30 MiB of pages and
// a first import of a million names about as much: with SQLite's default
// 2 MiB they spill to the WAL before the commit, and again.
inline constexpr int kWriterCacheKiB = 256 * 1024;

// Bulk inserts put this many rows in one statement: the per-statement cost
// is then paid once for many rows.
inline constexpr int kRowsPerBatch = 100;

// Every query the store runs, prepared once per connection on first use.
enum class Query {
    Format,
    NewestDay,
    OldestDay,
    FindDomain,
    AllDomainsByName,
    FindNameBlock,
    AllNameBlocks,
    NameBlocksFrom,
    AddNameBlock,
    RemoveNameBlock,
    RemoveAllNameBlocks,
    PackedNameCount,
    NameBlockCount,
    WaitingNamesBetween,
    WaitingNamesFrom,
    RemoveWaitingNamesBetween,
    RemoveWaitingNamesFrom,
    PackingState,
    SetPackingState,
    ClearPackingState,
    AllDays,
    DayChunk,
    DayChunksOfDay,
    MonthChunk,
    MonthChunksOfMonth,
    IsSample,
    Content,
    SetContent,
    ContentChangedAt,
    SetContentChangedAt,
    DataVersion,
    DomainCount,
    RankCount,
    DayInfo,
    SetLargestDomainId,
    AddDomainWithId,
    LargestDomainId,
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

// "INSERT INTO table(columns) VALUES (?,?),(?,?),..." for kRowsPerBatch rows.
std::string batchInsertSql(const char *tableAndColumns, int columns);

// One SQLite connection to a store file: how it is opened (for reading, for
// writing, for conversion), its settings, its schema and format mark, its
// prepared statements and its transactions. Errors throw StoreError naming
// the file.
class StoreConnection
{
public:
    // Read-only; immutable where the WAL's files cannot be made. Refuses
    // anything but a store in the current format.
    static std::unique_ptr<StoreConnection> openForReading(const std::string &path);
    // Creates the file and the tables when they are missing.
    static std::unique_ptr<StoreConnection> openForWriting(const std::string &path);
    // A store in any format this program knows, with the writer's settings;
    // `format` receives its mark.
    static std::unique_ptr<StoreConnection> openForMigration(const std::string &path, std::string &format);

    explicit StoreConnection(std::string path);
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;
    ~StoreConnection();

    const std::string &path() const { return m_path; }
    bool isImmutable() const { return !m_uri.empty(); }
    sqlite3 *handle() const { return m_db; }

    Statement &statement(Query query);
    // The value of a one-row, one-column query; nullopt for no row or NULL.
    std::optional<std::int64_t> singleInt(Query query);
    // Runs SQL text of the program's own (never with values spliced in).
    void execute(const char *sql);
    [[noreturn]] void fail(const std::string &what) const;

    // Creates the tables of the current format (those missing).
    void createTables();
    void setCacheSizeKiB(int kib);

    // Copies the WAL into the store and truncates it, so that a long import
    // needs little more free space than one day. Readers on an older snapshot
    // make it copy only what they no longer need, at once, without waiting
    // for them. False when the WAL could not be emptied (not an error: the
    // commits are in it and the next checkpoint goes on).
    bool checkpointWal();

    void beginRead();
    void beginWrite();
    void commit();
    void rollback();
    bool inTransaction() const;

    // SQLite's PRAGMA data_version: moves with other connections' commits.
    std::int64_t dataVersion();
    // Moves with this connection's own writes and rollbacks, which
    // data_version does not see; caches of the content compare both.
    std::uint64_t localChanges() const { return m_localChanges; }
    void noteChange() { ++m_localChanges; }

private:
    void open(int flags);
    // The format mark; "" when the file is a database without one.
    std::string formatOfFile();
    bool hasAnyTable();
    void checkFormat(const std::string &format);
    void useWriterSettings();
    void useReaderSettings();

    std::string m_path;
    std::string m_uri; // set when the file is opened as an immutable URI
    sqlite3 *m_db = nullptr;
    std::array<Statement, static_cast<std::size_t>(Query::Count)> m_statements;
    std::uint64_t m_localChanges = 0;
};

} // namespace graphd
