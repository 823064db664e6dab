// The sample data on real files: deterministic histories of a plausible shape.

#include "day.h"
#include "domain.h"
#include "samplehistories.h"
#include "storereader.h"
#include "storetestsupport.h"
#include "storewriter.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <set>

using namespace graphd;

namespace {

void fillSample(const QString &path, int day)
{
    StoreWriter store = StoreWriter::open(path.toStdString());
    fillSampleStore(store, day);
}

// A digest of everything a reader can see, independent of row ids.
QByteArray contentDigest(const StoreReader &store)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<std::string> names;
    store.forEachDomainByName([&](std::string_view name, std::int64_t) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        hash.addData(QByteArray::fromStdString(name + "\n"));
        for (const RankPoint &p : store.history(name, -100000, 100000).value_or(std::vector<RankPoint>{}))
            hash.addData(QByteArray::number(p.day) + ':' + QByteArray::number(p.rank) + ' ');
    }
    hash.addData(store.isSample() ? "sample" : "real");
    return hash.result().toHex();
}

const int endDay = *parseIsoDay("2024-06-30");

} // namespace

class TestSampleHistories : public QObject
{
    Q_OBJECT

private slots:
    void sampleIsDeterministic();
    void sampleShape();
};

void TestSampleHistories::sampleIsDeterministic()
{
    const auto first = sampleHistories(endDay);
    const auto second = sampleHistories(endDay);
    QCOMPARE(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i].name, second[i].name);
        QVERIFY2(first[i].ranks == second[i].ranks, first[i].name.c_str());
    }

    // Two separate runs of the command into two files: the same content.
    QTemporaryDir dir;
    const QString a = dir.filePath("a.db"), b = dir.filePath("b.db");
    fillSample(a, endDay);
    fillSample(b, endDay);
    const QByteArray digestA = contentDigest(StoreReader::open(a.toStdString()));
    QCOMPARE(contentDigest(StoreReader::open(b.toStdString())), digestA);
    // The same on every build too: the content version digests every name
    // and rank, so a change to the generator, its seeds or the digest shows.
    QCOMPARE(StoreReader::open(a.toStdString()).contentVersion(), std::uint64_t(0x56c3a4d79abe6d02));

    // And another end day really is other data, not a constant.
    const QString c = dir.filePath("c.db");
    fillSample(c, endDay + 1);
    QVERIFY(contentDigest(StoreReader::open(c.toStdString())) != digestA);
}

void TestSampleHistories::sampleShape()
{
    const auto domains = sampleHistories(endDay);
    const int firstDay = *parseIsoDay("2019-07-01");
    QVERIFY2(domains.size() >= 35 && domains.size() <= 45, qPrintable(QString::number(domains.size())));

    std::set<std::string> names;
    int withInnerGaps = 0, entering = 0, leaving = 0;
    int oldest = endDay, newest = firstDay;
    for (const SampleDomain &domain : domains) {
        QVERIFY2(names.insert(domain.name).second, domain.name.c_str());
        QCOMPARE(normalizeDomain(domain.name), domain.name);
        QVERIFY2(!domain.ranks.empty(), domain.name.c_str());
        for (std::size_t i = 0; i < domain.ranks.size(); ++i) {
            const RankPoint &p = domain.ranks[i];
            QVERIFY(p.rank >= 1 && p.rank <= 1'000'000);
            QVERIFY(p.day >= firstDay && p.day <= endDay);
            if (i > 0)
                QVERIFY(p.day > domain.ranks[i - 1].day);
        }
        bool innerGap = false;
        for (std::size_t i = 1; i < domain.ranks.size(); ++i)
            innerGap = innerGap || domain.ranks[i].day - domain.ranks[i - 1].day > 1;
        withInnerGaps += innerGap;
        entering += domain.ranks.front().day > firstDay + 180;
        leaving += domain.ranks.back().day < endDay - 180;
        oldest = std::min(oldest, domain.ranks.front().day);
        newest = std::max(newest, domain.ranks.back().day);
    }
    for (const char *name : {"google.com", "yahoo.com", "msn.com", "baidu.com"})
        QVERIFY2(names.count(name), name);
    QVERIFY(withInnerGaps >= 5);
    QVERIFY(entering >= 2);
    QVERIFY(leaving >= 2);
    // Five years ending on the end day.
    QCOMPARE(isoDay(oldest), std::string("2019-07-01"));
    QCOMPARE(isoDay(newest), std::string("2024-06-30"));

    // The top domain stays at the top, and ranks move: not a flat line.
    const auto &google = domains[0];
    QCOMPARE(google.name, std::string("google.com"));
    int worst = 0;
    for (const RankPoint &p : google.ranks)
        worst = std::max(worst, p.rank);
    QVERIFY(worst <= 3);
    const auto &yahoo = domains[1];
    std::set<int> distinct;
    for (const RankPoint &p : yahoo.ranks)
        distinct.insert(p.rank);
    QVERIFY(distinct.size() >= 4);
}

QTEST_GUILESS_MAIN(TestSampleHistories)
#include "tst_samplehistories.moc"
