// The answer cache on its own: least-recently-used eviction within a byte
// budget, and whole-cache invalidation when the store's generation moves.

#include "answercache.h"

#include <QTest>

#include <thread>

using namespace graphd;

namespace {

// Builds an answer whose body is `bytes` copies of 'x', so each test sets the size it charges
// against the budget; `lastDay` lets a test tell apart two answers stored under the same key.
std::shared_ptr<const CachedAnswer> answerOf(std::size_t bytes, int lastDay = 1)
{
    auto answer = std::make_shared<CachedAnswer>();
    answer->body.assign(bytes, 'x');
    answer->lastDay = lastDay;
    return answer;
}

} // namespace

class TestAnswerCache : public QObject
{
    Q_OBJECT

private slots:
    void missThenHit();
    void evictsLeastRecentlyUsed();
    void staysWithinBudget();
    void tooLargeIsNotKept();
    void zeroBudgetKeepsNothing();
    void newGenerationDropsEverything();
    void answerOfAnOlderGenerationIsRefused();
    void replacingAnEntryKeepsTheCount();
    void concurrentUseKeepsCountersWhole();
};

// The first find runs on an empty cache and counts one miss; after the insert the same key and
// generation count one hit, and the body and lastDay come back as inserted.
void TestAnswerCache::missThenHit()
{
    AnswerCache cache(1 << 20);
    QVERIFY(!cache.find("a", 1));
    cache.insert("a", 1, answerOf(1000, 42));
    const auto found = cache.find("a", 1);
    QVERIFY(found);
    QCOMPARE(found->body.size(), std::size_t(1000));
    QCOMPARE(found->lastDay, 42);
    const CacheCounters counters = cache.counters();
    QCOMPARE(counters.misses, 1u);
    QCOMPARE(counters.hits, 1u);
    QCOMPARE(counters.entries, std::size_t(1));
}

void TestAnswerCache::evictsLeastRecentlyUsed()
{
    // Room for three 1000-byte answers, not four.
    AnswerCache cache(3 * 1200);
    cache.insert("a", 1, answerOf(1000));
    cache.insert("b", 1, answerOf(1000));
    cache.insert("c", 1, answerOf(1000));
    QVERIFY(cache.find("a", 1)); // a is now the most recent; b the oldest
    // Adding d goes over the budget and pushes out exactly one entry, the least recently used b,
    // so the eviction counter reads 1.
    cache.insert("d", 1, answerOf(1000));
    QVERIFY(cache.find("a", 1));
    QVERIFY(!cache.find("b", 1));
    QVERIFY(cache.find("c", 1));
    QVERIFY(cache.find("d", 1));
    QCOMPARE(cache.counters().evictions, 1u);
}

void TestAnswerCache::staysWithinBudget()
{
    AnswerCache cache(50'000);
    for (int i = 0; i < 200; ++i) {
        // Sizes cycle from 700 to 1900 bytes in steps of 100 (i % 13), so entries differ in size;
        // 200 of them cannot all fit in 50,000 bytes.
        cache.insert("key" + std::to_string(i), 1, answerOf(700 + static_cast<std::size_t>(i % 13) * 100));
        // The budget is checked after every insert, not only at the end, so no insert may
        // overshoot even briefly.
        QVERIFY(cache.counters().bytes <= 50'000);
    }
    const CacheCounters counters = cache.counters();
    // More than ten entries survive, so eviction frees only what the new answer needs rather than
    // emptying the cache; the newest key stays and the oldest is gone.
    QVERIFY(counters.entries > 10);
    QVERIFY(counters.evictions > 0);
    QVERIFY(cache.find("key199", 1));
    QVERIFY(!cache.find("key0", 1));
}

void TestAnswerCache::tooLargeIsNotKept()
{
    AnswerCache cache(10'000);
    cache.insert("small", 1, answerOf(1000));
    // A 20,000-byte answer exceeds the whole 10,000-byte budget, so it is refused before anything
    // is evicted to make room.
    cache.insert("huge", 1, answerOf(20'000));
    QVERIFY(!cache.find("huge", 1));
    QVERIFY2(cache.find("small", 1), "a refused answer pushed out a kept one");
}

void TestAnswerCache::zeroBudgetKeepsNothing()
{
    // With a budget of zero even a 10-byte answer does not fit, so nothing is stored.
    AnswerCache cache(0);
    cache.insert("a", 1, answerOf(10));
    QVERIFY(!cache.find("a", 1));
    QCOMPARE(cache.counters().entries, std::size_t(0));
}

void TestAnswerCache::newGenerationDropsEverything()
{
    AnswerCache cache(1 << 20);
    cache.insert("a", 1, answerOf(100));
    cache.insert("b", 1, answerOf(100));
    // A find with generation 2 on entries stored under 1 clears the whole cache once, counted as
    // one invalidation; entries and bytes drop to zero, and inserts under 2 work again.
    QVERIFY(!cache.find("a", 2));
    QVERIFY(!cache.find("b", 2));
    const CacheCounters counters = cache.counters();
    QCOMPARE(counters.entries, std::size_t(0));
    QCOMPARE(counters.bytes, std::size_t(0));
    QCOMPARE(counters.invalidations, 1u);
    cache.insert("a", 2, answerOf(100));
    QVERIFY(cache.find("a", 2));
}

void TestAnswerCache::answerOfAnOlderGenerationIsRefused()
{
    // A chart drawn from the store before a change must not land after it.
    AnswerCache cache(1 << 20);
    QVERIFY(!cache.find("x", 5));
    // The find above already moved the cache to generation 5, so an answer made under 4 is not
    // stored.
    cache.insert("a", 4, answerOf(100));
    QVERIFY(!cache.find("a", 5));
    // And a lookup with a stale generation does not wind the cache back.
    cache.insert("b", 5, answerOf(100));
    QVERIFY(cache.find("b", 5));
    (void)cache.find("b", 4);
    QVERIFY(cache.find("b", 5));
    QCOMPARE(cache.counters().invalidations, 0u);
}

void TestAnswerCache::replacingAnEntryKeepsTheCount()
{
    AnswerCache cache(1 << 20);
    cache.insert("a", 1, answerOf(100, 1));
    const std::size_t bytesOfOne = cache.counters().bytes;
    // The same key is stored again, so the entry count stays 1, the bytes equal one entry's, and
    // the newer answer (lastDay 2) is what find returns.
    cache.insert("a", 1, answerOf(100, 2));
    QCOMPARE(cache.counters().entries, std::size_t(1));
    QCOMPARE(cache.counters().bytes, bytesOfOne);
    QCOMPARE(cache.find("a", 1)->lastDay, 2);
}

void TestAnswerCache::concurrentUseKeepsCountersWhole()
{
    AnswerCache cache(64 * 1024);
    std::vector<std::thread> threads;
    // Eight threads each run 500 find-then-insert steps over 40 keys, ((i * 7 + t) % 40); every
    // find must count as exactly one hit or one miss, so the totals sum to 4000, and bytes stay
    // within budget.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string key = "k" + std::to_string((i * 7 + t) % 40);
                if (!cache.find(key, 1))
                    cache.insert(key, 1, answerOf(500));
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    const CacheCounters counters = cache.counters();
    QCOMPARE(counters.hits + counters.misses, 8u * 500u);
    QVERIFY(counters.bytes <= 64u * 1024u);
    QVERIFY(counters.hits > 0);
}

QTEST_APPLESS_MAIN(TestAnswerCache)
#include "tst_answercache.moc"
