#pragma once

// Small helpers shared by the store tests: writing list files (plain and
// gzip), capturing a command's output, and small writes and checks over the
// store's own surface (and storeinternals.h below it).

#include "contentdigest.h"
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

// Turns a store of today's format into the second format, which `migrate`
// converts: its names in a rowid table, no largest id kept.
inline void giveRowidNames(const QString &path)
{
    runSql(path, R"sql(
        CREATE TABLE rowid_names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        INSERT INTO rowid_names(id, name) SELECT id, name FROM domains;
        DROP TABLE domains;
        ALTER TABLE rowid_names RENAME TO domains;
        DELETE FROM meta WHERE key = 'largest_id';
        UPDATE meta SET value = 'sitegauge-2' WHERE key = 'format';
    )sql");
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
