// Render slots: never more charts at once than slots, and waiting callers
// served in the order they came.

#include "renderslots.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace graphd;

class TestRenderSlots : public QObject
{
    Q_OBJECT

private slots:
    void neverMoreThanTheSlots();
    void waitersAreServedInArrivalOrder();
    void aFreeSlotIsTakenAtOnce();
};

void TestRenderSlots::neverMoreThanTheSlots()
{
    // The trailing underscore is needed because Qt defines `slots` as a macro.
    RenderSlots slots_(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Held takes a slot for one pass of the loop and gives it back when the pass ends.
                RenderSlots::Held held(slots_);
                // `most` is raised to the highest count of holders seen at once. The
                // compare-exchange retries whenever another thread changed `most` in between.
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Holding the slot briefly lets the eight threads pile up against the limit.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                --inside;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Exactly 2 shows that two slots were filled at once and never more.
    QCOMPARE(most.load(), 2);
    QCOMPARE(slots_.waiting(), std::size_t(0));
}

void TestRenderSlots::waitersAreServedInArrivalOrder()
{
    RenderSlots slots_(1);
    // The test holds the only slot, so every thread it starts must queue.
    slots_.acquire();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            RenderSlots::Held held(slots_);
            std::lock_guard lock(orderMutex);
            order.push_back(i);
        });
        // The next one comes only once this one is queued.
        QTRY_COMPARE(slots_.waiting(), std::size_t(i + 1));
    }
    // This single release starts a chain. Each waiter takes the slot, and its Held gives it to the
    // next waiter on leaving.
    slots_.release();
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

void TestRenderSlots::aFreeSlotIsTakenAtOnce()
{
    RenderSlots slots_(3);
    // All three slots are taken without blocking, and nobody is queued yet.
    slots_.acquire();
    slots_.acquire();
    slots_.acquire();
    QCOMPARE(slots_.waiting(), std::size_t(0));
    std::atomic<bool> got{false};
    std::thread late([&] {
        slots_.acquire();
        got = true;
        slots_.release();
    });
    QTRY_COMPARE(slots_.waiting(), std::size_t(1));
    QVERIFY(!got);
    // Freeing one slot lets `late` take it and give it back. The last two releases return the
    // slots the test still holds.
    slots_.release();
    late.join();
    QVERIFY(got);
    slots_.release();
    slots_.release();
}

QTEST_APPLESS_MAIN(TestRenderSlots)
#include "tst_renderslots.moc"
