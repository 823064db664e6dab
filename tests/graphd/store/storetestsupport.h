#pragma once

// Small helpers shared by the store tests: writing list files (plain and
// gzip), capturing a command's output, and small writes and checks over the
// store's own surface (and storeinternals.h below it).

#include "chunkkeys.h"
#include "contentdigest.h"
#include "monthgroup.h"
#include "rankchunks.h"
#include "storeinternals.h"
#include "storereader.h"
#include "storetransaction.h"
#include "storewriter.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

// Runs SQL straight on the store file, behind the store's back.
inline void runSql(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const QString reason = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(code == SQLITE_OK, qPrintable(reason));
}

inline void runSql(const QString &path, const char *sql)
{
    runSql(path.toStdString(), sql);
}

// The first column of the first row of a query run straight on the file; -1
// when there is none.
inline std::int64_t queryInt(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *query = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        value = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return value;
}

// The tables of the first format, which kept one row per (domain, day),
// marked as such: what `migrate` converts from.
inline constexpr const char *kFirstFormatSchema = R"sql(
    CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
    CREATE TABLE domains(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
    CREATE TABLE ranks(domain_id INTEGER NOT NULL, day INTEGER NOT NULL, rank INTEGER NOT NULL,
                       PRIMARY KEY(domain_id, day)) WITHOUT ROWID;
    CREATE INDEX ranks_by_day ON ranks(day);
    INSERT INTO meta VALUES ('format', 'sitegauge-1');
)sql";

// The older formats' key of one domain's month row.
inline std::int64_t domainMonthKey(int monthIndex, std::int64_t id)
{
    return (std::int64_t{monthIndex} << 26) + id;
}

// Turns a store of today's format into the fourth format, which `migrate`
// converts: a month row per (month, domain) instead of a month group.
// Returns the number of rows written; the three chunked formats before it
// keep their months so too.
inline int giveDomainMonthRows(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<std::pair<sqlite3_int64, std::string>> rows;
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, ranks FROM month_chunks ORDER BY key", -1, &read, nullptr);
    auto group = std::make_unique<graphd::MonthGroupRanks>();
    bool valid = true;
    while (sqlite3_step(read) == SQLITE_ROW) {
        const sqlite3_int64 key = sqlite3_column_int64(read, 0);
        const auto monthIndex = static_cast<int>(key / graphd::kMonthKeyStride);
        valid =
            valid && graphd::decodeMonthGroup(std::string_view(static_cast<const char *>(sqlite3_column_blob(read, 1)),
                                                               static_cast<std::size_t>(sqlite3_column_bytes(read, 1))),
                                              *group);
        for (std::size_t slot = 0; valid && slot < std::size_t{graphd::kMonthGroupIds}; ++slot) {
            const std::uint32_t *month = group->data() + slot * graphd::kMaxMonthDays;
            if (std::all_of(month, month + graphd::kMaxMonthDays, [](std::uint32_t rank) { return rank == 0; }))
                continue;
            std::string row;
            graphd::encodeMonthChunk(month, graphd::kMaxMonthDays, row);
            const std::int64_t id = graphd::firstIdOfMonthChunk(monthIndex, key) + static_cast<std::int64_t>(slot);
            rows.emplace_back(domainMonthKey(monthIndex, id), row);
        }
    }
    sqlite3_finalize(read);
    sqlite3_exec(db, "DELETE FROM month_chunks", nullptr, nullptr, nullptr);
    sqlite3_stmt *write = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO month_chunks(key, ranks) VALUES (?1, ?2)", -1, &write, nullptr);
    int written = valid ? 0 : -1; // the caller's check fails on a damaged group
    for (const auto &[key, row] : rows) {
        sqlite3_bind_int64(write, 1, key);
        sqlite3_bind_blob(write, 2, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(write) != SQLITE_DONE) {
            written = -1;
            break;
        }
        sqlite3_reset(write);
        written += written >= 0;
    }
    sqlite3_finalize(write);
    sqlite3_close(db);
    runSql(path, "UPDATE meta SET value = 'sitegauge-4' WHERE key = 'format'");
    return written;
}

// Turns a store of today's format into the second format, which `migrate`
// converts: its names in a rowid table, no largest id kept. For stores of
// fewer than DomainNames::kPackAt names, which all wait in `domains`.
inline void giveRowidNames(const QString &path)
{
    QVERIFY(giveDomainMonthRows(path) >= 0);
    runSql(path, R"sql(
        CREATE TABLE rowid_names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        INSERT INTO rowid_names(id, name) SELECT id, name FROM domains;
        DROP TABLE domains;
        ALTER TABLE rowid_names RENAME TO domains;
        DELETE FROM meta WHERE key = 'largest_id';
        UPDATE meta SET value = 'sitegauge-2' WHERE key = 'format';
    )sql");
}

// Turns a store of today's format into the third format, which `migrate`
// converts: every day chunk in the dense form, a width byte and one slot per
// id. Returns the number of chunks written.
inline int giveDenseChunks(const QString &path)
{
    if (giveDomainMonthRows(path) < 0)
        return -1;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<std::pair<sqlite3_int64, std::string>> chunks;
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, ranks FROM day_chunks", -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        chunks.emplace_back(sqlite3_column_int64(read, 0),
                            std::string(static_cast<const char *>(sqlite3_column_blob(read, 1)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(read, 1))));
    sqlite3_finalize(read);
    sqlite3_stmt *write = nullptr;
    sqlite3_prepare_v2(db, "UPDATE day_chunks SET ranks = ?2 WHERE key = ?1", -1, &write, nullptr);
    int written = 0;
    for (const auto &[key, chunk] : chunks) {
        std::vector<std::uint32_t> ranks;
        graphd::forEachInDayChunk(chunk, [&](std::size_t slot, std::uint32_t rank) {
            ranks.resize(slot + 1);
            ranks[slot] = rank;
        });
        const std::uint32_t largest = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end());
        const int width = largest < (1u << 8) ? 1 : largest < (1u << 16) ? 2 : largest < (1u << 24) ? 3 : 4;
        std::string dense(1, static_cast<char>(width));
        for (std::uint32_t rank : ranks)
            for (int b = 0; b < width; ++b)
                dense += static_cast<char>((rank >> (8 * b)) & 0xff);
        sqlite3_bind_int64(write, 1, key);
        sqlite3_bind_blob(write, 2, dense.data(), static_cast<int>(dense.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(write) != SQLITE_DONE) {
            written = -1; // the caller's check fails
            break;
        }
        sqlite3_reset(write);
        ++written;
    }
    sqlite3_finalize(write);
    sqlite3_close(db);
    runSql(path, "UPDATE meta SET value = 'sitegauge-3' WHERE key = 'format'");
    return written;
}

inline void writePlain(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

inline void writeGzip(const QString &path, const QByteArray &content)
{
    gzFile file = gzopen(path.toLocal8Bit().constData(), "wb6");
    QVERIFY2(file, qPrintable(path));
    QCOMPARE(gzwrite(file, content.constData(), static_cast<unsigned>(content.size())), int(content.size()));
    QCOMPARE(gzclose(file), Z_OK);
}

// "1,a.com\n2,b.com\n..." for the given names.
inline QByteArray listOf(const std::vector<std::string> &domains, int firstRank = 1)
{
    QByteArray content;
    int rank = firstRank;
    for (const std::string &domain : domains)
        content += QByteArray::number(rank++) + ',' + QByteArray::fromStdString(domain) + '\n';
    return content;
}

inline std::string str(const QString &s)
{
    return s.toStdString();
}

// What a command printed and returned.
struct CommandRun
{
    int status = -1;
    std::string out;
    std::string err;
};

template <typename Command>
CommandRun run(Command command, const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    CommandRun result;
    result.status = command(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// The domain's id, adding the domain when the store does not know it yet.
inline std::int64_t findOrAddDomain(graphd::StoreWriter &store, const std::string &normalizedDomain)
{
    if (auto id = store.findDomainId(normalizedDomain))
        return *id;
    return store.addDomain(normalizedDomain);
}

// Sets one domain's rank on one day, rewriting the day as the importer does:
// its ranks in id order and its digest over every name and rank.
inline void putRank(graphd::StoreWriter &store, std::int64_t domainId, int day, int rank)
{
    std::map<std::int64_t, std::string> names;
    store.forEachDomainByName([&](std::string_view name, std::int64_t id) { names.emplace(id, name); });
    if (!names.count(domainId))
        throw graphd::StoreError(store.path() + ": no domain with id " + std::to_string(domainId));
    auto ranks = dayRanks(store, day);
    auto at = std::lower_bound(ranks.begin(), ranks.end(), std::pair<std::int64_t, int>(domainId, 0));
    if (at != ranks.end() && at->first == domainId)
        at->second = rank;
    else
        ranks.insert(at, {domainId, rank});
    std::uint64_t digest = 0;
    for (const auto &[id, dayRank] : ranks)
        digest += graphd::digestOfRank(names.at(id), dayRank);
    store.writeDay(day, ranks, digest);
}

inline std::int64_t rankCountOnDay(const graphd::StoreReader &store, int day)
{
    return static_cast<std::int64_t>(dayRanks(store, day).size());
}

// True while the store's connection has a transaction open: a second one
// cannot begin then.
inline bool inTransaction(graphd::StoreReader &store)
{
    try {
        graphd::StoreTransaction probe(store, graphd::StoreTransaction::Kind::Read);
        return false;
    } catch (const graphd::StoreError &) {
        return true;
    }
}

} // namespace storetest
