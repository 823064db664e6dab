#include "store.h"

#include "statement.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

namespace graphd {

namespace {

constexpr const char *formatMark = "sitegauge-1";

// Bulk inserts put this many rows in one statement: the per-statement cost
// is then paid once for many rows.
constexpr int rowsPerBatch = 100;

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

constexpr const char *schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS domains(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS ranks(
    domain_id INTEGER NOT NULL,
    day INTEGER NOT NULL,
    rank INTEGER NOT NULL,
    PRIMARY KEY(domain_id, day)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS ranks_by_day ON ranks(day);
)sql";

// Every query the store runs, prepared once per connection on first use.
enum class Query {
    Format,
    NewestDay,
    OldestDay,
    FindDomain,
    AllDomains,
    RanksInRange,
    HasAnyRank,
    IsSample,
    DataVersion,
    DomainCount,
    RankCount,
    RankCountOnDay,
    Days,
    AddDomain,
    AddDomainWithId,
    MaxDomainId,
    PutRank,
    InsertRank,
    RemoveDay,
    RemoveAllRanks,
    RemoveAllDomains,
    SetSample,
    ClearSample,
    BeginRead,
    BeginWrite,
    Commit,
    Rollback,
    Count
};

constexpr std::array<const char *, static_cast<std::size_t>(Query::Count)> querySql = {
    "SELECT value FROM meta WHERE key = 'format'",
    "SELECT max(day) FROM ranks",
    "SELECT min(day) FROM ranks",
    "SELECT id FROM domains WHERE name = ?1",
    "SELECT name, id FROM domains ORDER BY id",
    "SELECT day, rank FROM ranks WHERE domain_id = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day",
    "SELECT 1 FROM ranks WHERE domain_id = ?1 LIMIT 1",
    "SELECT value FROM meta WHERE key = 'sample'",
    "PRAGMA data_version",
    "SELECT count(*) FROM domains",
    "SELECT count(*) FROM ranks",
    "SELECT count(*) FROM ranks WHERE day = ?1",
    "SELECT DISTINCT day FROM ranks ORDER BY day",
    "INSERT INTO domains(name) VALUES (?1)",
    "INSERT INTO domains(id, name) VALUES (?1, ?2)",
    "SELECT max(id) FROM domains",
    "INSERT INTO ranks(domain_id, day, rank) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(domain_id, day) DO UPDATE SET rank = excluded.rank",
    "INSERT INTO ranks(domain_id, day, rank) VALUES (?1, ?2, ?3)",
    "DELETE FROM ranks WHERE day = ?1",
    "DELETE FROM ranks",
    "DELETE FROM domains",
    "INSERT INTO meta(key, value) VALUES ('sample', '1') ON CONFLICT(key) DO UPDATE SET value = '1'",
    "DELETE FROM meta WHERE key = 'sample'",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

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
        rankBatch = Statement();
        domainBatch = Statement();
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
        if (format != formatMark)
            throw StoreError(path + ": unsupported store format '" + format + "' (this program reads '"
                             + formatMark + "')");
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

    std::string path;
    std::string uri; // set when the file is opened as an immutable URI
    sqlite3 *db = nullptr;
    std::array<Statement, static_cast<std::size_t>(Query::Count)> statements;
    Statement rankBatch;
    Statement domainBatch;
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

    // WAL lets readers go on reading while an import writes; NORMAL
    // synchronisation is safe in WAL mode (a crash may lose the last commit,
    // never corrupt the file).
    impl->execute("PRAGMA journal_mode = WAL");
    impl->execute("PRAGMA synchronous = NORMAL");
    if (format.empty()) {
        impl->execute("BEGIN IMMEDIATE");
        impl->execute(schemaSql);
        impl->execute("INSERT OR IGNORE INTO meta(key, value) VALUES ('format', 'sitegauge-1')");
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
    const auto id = findDomainId(normalizedDomain);
    if (!id)
        return std::nullopt;

    std::vector<RankPoint> points;
    {
        Statement &ranks = d->statement(Query::RanksInRange);
        StatementReset resetAfter(ranks);
        ranks.bind(1, *id).bind(2, std::int64_t{firstDay}).bind(3, std::int64_t{lastDay});
        while (ranks.step())
            points.push_back(RankPoint{static_cast<int>(ranks.columnInt(0)), static_cast<int>(ranks.columnInt(1))});
    }
    if (points.empty()) {
        // Known by name but perhaps without a single rank left (its days were
        // imported again without it): that is "no data" too.
        Statement &any = d->statement(Query::HasAnyRank);
        StatementReset resetAfter(any);
        any.bind(1, *id);
        if (!any.step())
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
    Statement &s = d->statement(Query::RankCountOnDay);
    StatementReset resetAfter(s);
    s.bind(1, std::int64_t{day});
    return s.step() ? s.columnInt(0) : 0;
}

std::vector<int> Store::days() const
{
    std::vector<int> result;
    Statement &s = d->statement(Query::Days);
    StatementReset resetAfter(s);
    while (s.step())
        result.push_back(static_cast<int>(s.columnInt(0)));
    return result;
}

// The simple form: a hash of each day and its count of ranks, in day order,
// so two stores with the same days get the same version whatever order they
// were imported in. Costs one count a day.
std::uint64_t Store::contentVersion() const
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::int64_t value) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= static_cast<std::uint64_t>(value >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    };
    for (const int day : days()) {
        mix(day);
        mix(rankCountOnDay(day));
    }
    return hash;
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

std::int64_t Store::domainId(const std::string &normalizedDomain)
{
    if (auto id = findDomainId(normalizedDomain))
        return *id;
    return addDomain(normalizedDomain);
}

std::int64_t Store::addDomain(std::string_view normalizedDomain)
{
    Statement &s = d->statement(Query::AddDomain);
    s.bind(1, normalizedDomain);
    s.run();
    return sqlite3_last_insert_rowid(d->db);
}

std::int64_t Store::addDomains(const std::vector<std::string_view> &normalizedDomains)
{
    const std::int64_t firstId = d->singleInt(Query::MaxDomainId).value_or(0) + 1;
    std::int64_t id = firstId;
    std::size_t i = 0;
    if (normalizedDomains.size() >= rowsPerBatch) {
        Statement &batch = d->batchStatement(d->domainBatch, "domains(id, name)", 2);
        for (; i + rowsPerBatch <= normalizedDomains.size(); i += rowsPerBatch) {
            for (int row = 0; row < rowsPerBatch; ++row, ++id)
                batch.bind(2 * row + 1, id).bind(2 * row + 2, normalizedDomains[i + row]);
            batch.run();
        }
    }
    Statement &single = d->statement(Query::AddDomainWithId);
    for (; i < normalizedDomains.size(); ++i, ++id) {
        single.bind(1, id).bind(2, normalizedDomains[i]);
        single.run();
    }
    return firstId;
}

void Store::insertRanks(int day, const std::vector<std::pair<std::int64_t, int>> &ranks)
{
    std::size_t i = 0;
    if (ranks.size() >= rowsPerBatch) {
        Statement &batch = d->batchStatement(d->rankBatch, "ranks(domain_id, day, rank)", 3);
        for (; i + rowsPerBatch <= ranks.size(); i += rowsPerBatch) {
            for (int row = 0; row < rowsPerBatch; ++row) {
                const auto &[id, rank] = ranks[i + row];
                batch.bind(3 * row + 1, id).bind(3 * row + 2, std::int64_t{day}).bind(3 * row + 3, std::int64_t{rank});
            }
            batch.run();
        }
    }
    for (; i < ranks.size(); ++i)
        insertRank(ranks[i].first, day, ranks[i].second);
}

void Store::putRank(std::int64_t domainId, int day, int rank)
{
    Statement &s = d->statement(Query::PutRank);
    s.bind(1, domainId).bind(2, std::int64_t{day}).bind(3, std::int64_t{rank});
    s.run();
}

void Store::insertRank(std::int64_t domainId, int day, int rank)
{
    Statement &s = d->statement(Query::InsertRank);
    s.bind(1, domainId).bind(2, std::int64_t{day}).bind(3, std::int64_t{rank});
    s.run();
}

void Store::removeDay(int day)
{
    Statement &s = d->statement(Query::RemoveDay);
    s.bind(1, std::int64_t{day});
    s.run();
}

void Store::removeAll()
{
    d->statement(Query::RemoveAllRanks).run();
    d->statement(Query::RemoveAllDomains).run();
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
