#include "storeconnection.h"

#include "storeerror.h"
#include "storetransaction.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace graphd {

namespace {

// How long a connection waits for another one's lock before giving up.
constexpr int kBusyTimeoutMs = 10000;

// The names: `name_blocks` holds most of them, front-coded blocks keyed by
// their first name, `domains` the ones added since the blocks were last
// rewritten (see domainnames.h); ids are handed out 1, 2, 3, ... and the
// largest is kept in meta ('largest_id'), as neither table has id order.
// `days` lists every stored day: how many ranks, its digest, and whether its
// ranks are in month_chunks (folded, a row per month group) or in day_chunks.
constexpr const char *kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS domains(
    name TEXT PRIMARY KEY,
    id INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS name_blocks(
    first TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    names BLOB NOT NULL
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

constexpr std::array<const char *, static_cast<std::size_t>(Query::Count)> kQuerySql = {
    "SELECT value FROM meta WHERE key = 'format'",
    "SELECT max(day) FROM days",
    "SELECT min(day) FROM days",
    "SELECT id FROM domains WHERE name = ?1",
    "SELECT name, id FROM domains ORDER BY name",
    "SELECT count, names FROM name_blocks WHERE first <= ?1 ORDER BY first DESC LIMIT 1",
    "SELECT count, names FROM name_blocks ORDER BY first",
    "SELECT first, count, names FROM name_blocks WHERE first >= ?1 ORDER BY first LIMIT ?2",
    "INSERT INTO name_blocks(first, count, names) VALUES (?1, ?2, ?3)",
    "DELETE FROM name_blocks WHERE first = ?1",
    "DELETE FROM name_blocks",
    "SELECT CAST(total(count) AS INTEGER) FROM name_blocks",
    "SELECT count(*) FROM name_blocks",
    "SELECT name, id FROM domains WHERE name >= ?1 AND name < ?2 ORDER BY name",
    "SELECT name, id FROM domains WHERE name >= ?1 ORDER BY name",
    "DELETE FROM domains WHERE name >= ?1 AND name < ?2",
    "DELETE FROM domains WHERE name >= ?1",
    "SELECT value FROM meta WHERE key = 'packing'",
    "INSERT INTO meta(key, value) VALUES ('packing', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "DELETE FROM meta WHERE key = 'packing'",
    "SELECT day, folded FROM days ORDER BY day",
    "SELECT ranks FROM day_chunks WHERE key = ?1",
    "SELECT key, ranks FROM day_chunks WHERE key BETWEEN ?1 AND ?2 ORDER BY key",
    "SELECT ranks FROM month_chunks WHERE key = ?1",
    "SELECT key, ranks FROM month_chunks WHERE key BETWEEN ?1 AND ?2 ORDER BY key",
    "SELECT value FROM meta WHERE key = 'sample'",
    "SELECT value FROM meta WHERE key = 'content'",
    "INSERT INTO meta(key, value) VALUES ('content', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'content_changed_at'",
    "INSERT INTO meta(key, value) VALUES ('content_changed_at', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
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

// "file:PATH?immutable=1", with the characters a URI gives a meaning escaped.
std::string immutableUri(const std::string &path)
{
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#')
            uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
        else
            uri += c;
    }
    return uri + "?immutable=1";
}

} // namespace

bool isOlderFormat(const std::string &format)
{
    return format == kRowPerRankFormat || format == kRowidNamesFormat || format == kDenseChunksFormat ||
           format == kDomainMonthsFormat;
}

std::string batchInsertSql(const char *tableAndColumns, int columns)
{
    std::string sql = std::string("INSERT INTO ") + tableAndColumns + " VALUES ";
    for (int row = 0; row < kRowsPerBatch; ++row) {
        sql += row ? ",(" : "(";
        for (int column = 0; column < columns; ++column)
            sql += column ? ",?" : "?";
        sql += ')';
    }
    return sql;
}

StoreConnection::StoreConnection(std::string path) : m_path(std::move(path)) {}

StoreConnection::~StoreConnection()
{
    for (Statement &statement : m_statements)
        statement = Statement();
    sqlite3_close_v2(m_db);
}

std::unique_ptr<StoreConnection> StoreConnection::openForReading(const std::string &path)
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
    auto connection = std::make_unique<StoreConnection>(path);
    connection->open(SQLITE_OPEN_READONLY);
    std::string format;
    try {
        format = connection->formatOfFile();
    } catch (const StoreError &readOnlyError) {
        // Only for want of those files: a locked or damaged store stays an error.
        const int code = sqlite3_errcode(connection->m_db) & 0xff;
        if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY)
            throw;
        auto immutable = std::make_unique<StoreConnection>(path);
        immutable->m_uri = immutableUri(path);
        immutable->open(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        try {
            format = immutable->formatOfFile();
        } catch (const StoreError &) {
            throw readOnlyError;
        }
        connection = std::move(immutable);
    }
    connection->checkFormat(format);
    connection->useReaderSettings();
    return connection;
}

std::unique_ptr<StoreConnection> StoreConnection::openForWriting(const std::string &path)
{
    auto connection = std::make_unique<StoreConnection>(path);
    connection->open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

    const std::string format = connection->formatOfFile();
    if (format.empty() && connection->hasAnyTable())
        throw StoreError(path + ": not a Sitegauge store (a database with other tables)");
    if (!format.empty())
        connection->checkFormat(format);

    if (format.empty()) // before the first table; fewer, bigger writes for day chunks of a few KiB
        connection->execute("PRAGMA page_size = 16384");
    connection->useWriterSettings();
    if (format.empty()) {
        StoreTransaction transaction(*connection);
        connection->createTables();
        Statement mark(connection->m_db, "INSERT OR IGNORE INTO meta(key, value) VALUES ('format', ?1)",
                       &connection->m_path);
        mark.bind(1, std::string_view(kFormatMark)).run();
        transaction.commit();
    }
    return connection;
}

std::unique_ptr<StoreConnection> StoreConnection::openForMigration(const std::string &path, std::string &format)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw StoreError(path + ": cannot open the store: no such file");
    auto connection = std::make_unique<StoreConnection>(path);
    connection->open(SQLITE_OPEN_READWRITE);
    format = connection->formatOfFile();
    if (!isOlderFormat(format))
        connection->checkFormat(format); // throws: not a store, or a format this program does not know
    connection->useWriterSettings();
    return connection;
}

Statement &StoreConnection::statement(Query query)
{
    Statement &slot = m_statements[static_cast<std::size_t>(query)];
    if (!slot.isPrepared())
        slot = Statement(m_db, kQuerySql[static_cast<std::size_t>(query)], &m_path);
    return slot;
}

std::optional<std::int64_t> StoreConnection::singleInt(Query query)
{
    Statement &s = statement(query);
    StatementReset resetAfter(s);
    if (!s.step() || s.columnIsNull(0))
        return std::nullopt;
    return s.columnInt(0);
}

void StoreConnection::fail(const std::string &what) const
{
    throw StoreError(m_path + ": " + what + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory"));
}

void StoreConnection::execute(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string reason = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw StoreError(m_path + ": " + reason);
    }
}

bool StoreConnection::checkpointWal()
{
    // TRUNCATE waits through the busy handler for readers of older
    // snapshots; without one it gives up at once and copies what it may.
    sqlite3_busy_timeout(m_db, 0);
    const int status = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    return status == SQLITE_OK;
}

void StoreConnection::createTables()
{
    execute(kSchemaSql);
}

void StoreConnection::open(int flags)
{
    const std::string &name = m_uri.empty() ? m_path : m_uri;
    if (sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        fail("cannot open the store");
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

// A file that is not a database at all fails here, on the first read.
std::string StoreConnection::formatOfFile()
{
    sqlite3_stmt *probe = nullptr;
    const char *sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'";
    int code = sqlite3_prepare_v2(m_db, sql, -1, &probe, nullptr);
    bool hasMeta = false;
    if (code == SQLITE_OK) {
        code = sqlite3_step(probe);
        hasMeta = code == SQLITE_ROW && sqlite3_column_int(probe, 0) > 0;
    }
    sqlite3_finalize(probe);
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
        if (code == SQLITE_NOTADB)
            throw StoreError(m_path + ": not a Sitegauge store (the file is not an SQLite database)");
        fail("cannot read the store");
    }
    if (!hasMeta)
        return {};
    Statement &format = statement(Query::Format);
    StatementReset resetAfter(format);
    return format.step() ? format.columnText(0) : std::string();
}

bool StoreConnection::hasAnyTable()
{
    sqlite3_stmt *probe = nullptr;
    const char *sql = "SELECT count(*) FROM sqlite_schema WHERE type = 'table'";
    if (sqlite3_prepare_v2(m_db, sql, -1, &probe, nullptr) != SQLITE_OK)
        fail("cannot read the store");
    const bool any = sqlite3_step(probe) == SQLITE_ROW && sqlite3_column_int(probe, 0) > 0;
    sqlite3_finalize(probe);
    return any;
}

void StoreConnection::checkFormat(const std::string &format)
{
    if (format.empty())
        throw StoreError(m_path + ": not a Sitegauge store (no format mark)");
    if (isOlderFormat(format))
        throw StoreError(m_path + ": the store is in the older format '" + format +
                         "'; convert it once with 'sitegauge-graphd migrate --db " + m_path + "'");
    if (format != kFormatMark)
        throw StoreError(m_path + ": unsupported store format '" + format + "' (this program reads '" + kFormatMark +
                         "')");
}

// WAL lets readers go on reading while an import writes; NORMAL
// synchronisation is safe in WAL mode (a crash may lose the last commit,
// never corrupt the file). The WAL is cut back after big transactions,
// so that it does not keep the size of the largest fold.
void StoreConnection::useWriterSettings()
{
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA synchronous = NORMAL");
    execute("PRAGMA journal_size_limit = 67108864");
    // An import walks every name and a fold every day chunk of a month:
    // mapped, those pages are read without a copy each.
    execute("PRAGMA mmap_size = 17179869184");
    setCacheSizeKiB(kWriterCacheKiB);
}

// Readers never map the file: a served store may be truncated or copied
// over in place, and a mapped file that shrinks kills the process with
// SIGBUS. Read with pread, a shrunk file is only an error of one answer;
// the page cache keeps the pages, so a chart costs little more.
// Every reader's connection is set up here, and only here.
void StoreConnection::useReaderSettings()
{
    execute("PRAGMA mmap_size = 0");
    setCacheSizeKiB(32 * 1024);
}

void StoreConnection::setCacheSizeKiB(int kib)
{
    execute(("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
}

void StoreConnection::beginRead()
{
    statement(Query::BeginRead).run();
}

void StoreConnection::beginWrite()
{
    statement(Query::BeginWrite).run();
}

void StoreConnection::commit()
{
    statement(Query::Commit).run();
}

void StoreConnection::rollback()
{
    noteChange();
    if (inTransaction())
        statement(Query::Rollback).run();
}

bool StoreConnection::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

std::int64_t StoreConnection::dataVersion()
{
    return singleInt(Query::DataVersion).value_or(0);
}

} // namespace graphd
