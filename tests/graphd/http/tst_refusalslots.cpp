// The bound on connections being told they are over a limit: slots are
// taken up to it and not one past it, and each comes back when its holder
// ends, from whichever thread.

#include "refusalslots.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace graphd;

class TestRefusalSlots : public QObject
{
    Q_OBJECT

private slots:
    void takesUpToTheLimitAndNotOnePast_data();
    void takesUpToTheLimitAndNotOnePast();
    void aSlotComesBackWhenItsHolderEnds();
    void threadsNeverHoldMoreThanTheLimit();
};

void TestRefusalSlots::takesUpToTheLimitAndNotOnePast_data()
{
    QTest::addColumn<unsigned>("limit");
    QTest::newRow("none") << 0u;
    QTest::newRow("one") << 1u;
    QTest::newRow("several") << 5u;
}

void TestRefusalSlots::takesUpToTheLimitAndNotOnePast()
{
    QFETCH(unsigned, limit);
    RefusalSlots refusals(limit);
    std::vector<RefusalSlots::Slot> held;
    for (unsigned i = 0; i < limit; ++i) {
        auto slot = refusals.tryTake();
        QVERIFY2(slot.has_value(), qPrintable(QString("slot %1 of %2").arg(i + 1).arg(limit)));
        held.push_back(std::move(*slot));
    }
    QCOMPARE(refusals.held(), limit);
    QVERIFY(!refusals.tryTake().has_value());
    // A refused take leaves the count as it was.
    QCOMPARE(refusals.held(), limit);
}

void TestRefusalSlots::aSlotComesBackWhenItsHolderEnds()
{
    RefusalSlots refusals(2);
    std::optional<RefusalSlots::Slot> first = refusals.tryTake();
    std::optional<RefusalSlots::Slot> second = refusals.tryTake();
    QVERIFY(first && second);
    QVERIFY(!refusals.tryTake());
    // Moved, a slot is still one slot: released once, by its last holder.
    std::optional<RefusalSlots::Slot> moved(std::move(first));
    first.reset();
    QCOMPARE(refusals.held(), 2u);
    moved.reset();
    QCOMPARE(refusals.held(), 1u);
    QVERIFY(refusals.tryTake().has_value()); // taken and given back at once
    second.reset();
    QCOMPARE(refusals.held(), 0u);
}

void TestRefusalSlots::threadsNeverHoldMoreThanTheLimit()
{
    constexpr unsigned kLimit = 8;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    RefusalSlots refusals(kLimit);
    std::atomic<unsigned> alive{0}; // slots the threads hold
    std::atomic<unsigned> mostAlive{0};
    std::atomic<bool> countedPast{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<RefusalSlots::Slot> held;
            for (int round = 0; round < kRounds; ++round) {
                if (auto slot = refusals.tryTake()) {
                    held.push_back(std::move(*slot));
                    const unsigned now = ++alive;
                    unsigned seen = mostAlive.load();
                    while (now > seen && !mostAlive.compare_exchange_weak(seen, now)) {
                    }
                }
                if (refusals.held() > kLimit)
                    countedPast = true;
                if (held.size() > 2 || round % 3 == 0) {
                    alive -= static_cast<unsigned>(held.size());
                    held.clear();
                }
            }
            alive -= static_cast<unsigned>(held.size());
        });
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY2(mostAlive.load() <= kLimit, qPrintable(QString("%1 held at once").arg(mostAlive.load())));
    QVERIFY(mostAlive.load() > 0);
    QVERIFY(!countedPast.load());
    QCOMPARE(refusals.held(), 0u);
}

QTEST_GUILESS_MAIN(TestRefusalSlots)
#include "tst_refusalslots.moc"
