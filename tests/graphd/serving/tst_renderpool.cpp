// The drawing threads: which one takes a task, how many run at once, what
// waits, and what is dropped.

#include "renderpool.h"

#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace graphd;

namespace {

// Keeps a one-thread pool's thread busy until `released` is set; returns once
// the holding task runs.
void holdTheOnlyThread(RenderPool &pool, std::shared_future<void> released)
{
    // Shared: a task that starts late, after a failed wait, still has it.
    const auto started = std::make_shared<std::atomic<bool>>(false);
    // The task ignores the wait time it is given. The empty second argument is the callable that a
    // dropped task would get.
    QVERIFY(pool.submit(
        [started, released](RenderPool::Clock::duration) {
            *started = true;
            // The future is shared, so the task's copy blocks until the test sets the promise.
            released.wait();
        },
        {}));
    // The helper returns only after the task is running, so the single thread is known to be busy
    // before the caller queues anything more.
    QTRY_VERIFY(started->load());
}

} // namespace

class TestRenderPool : public QObject
{
    Q_OBJECT

private slots:
    void theThreadIdleLastTakesTheNextTask();
    void asManyRunAtOnceAsThereAreThreads();
    void aTaskBeyondTheThreadsWaitsAndIsToldHowLong();
    void waitingTasksAreDroppedAndAStoppedPoolTakesNothing();
};

void TestRenderPool::theThreadIdleLastTakesTheNextTask()
{
    RenderPool pool(4);
    // The threads may still be starting after construction, so the test waits until all four
    // report idle.
    QTRY_COMPARE(pool.idle(), std::size_t{4});
    std::set<std::thread::id> drawers;
    // Each task is awaited, and the pool is back to four idle before the next submit. If the
    // thread that finished last takes the next task, all twelve run on one thread. Any other
    // choice could spread them over up to four ids.
    for (int i = 0; i < 12; ++i) {
        std::promise<std::thread::id> ran;
        QVERIFY(pool.submit([&ran](RenderPool::Clock::duration) { ran.set_value(std::this_thread::get_id()); }, {}));
        drawers.insert(ran.get_future().get());
        // Back among the idle ones, as the last of them.
        QTRY_COMPARE(pool.idle(), std::size_t{4});
    }
    QCOMPARE(drawers.size(), std::size_t{1});
}

void TestRenderPool::asManyRunAtOnceAsThereAreThreads()
{
    RenderPool pool(3);
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::set<std::thread::id> drawers;
    // Each task blocks until the release. If any task had queued instead of running, `started`
    // would stop below 3.
    for (int i = 0; i < 3; ++i)
        QVERIFY(pool.submit(
            [&, released](RenderPool::Clock::duration) {
                {
                    // The pool's threads write to `drawers` concurrently, hence the mutex.
                    std::lock_guard lock(mutex);
                    drawers.insert(std::this_thread::get_id());
                }
                ++started;
                released.wait();
            },
            {}));
    QTRY_COMPARE(started.load(), 3);
    QCOMPARE(pool.running(), std::size_t{3});
    QCOMPARE(pool.idle(), std::size_t{0});
    release.set_value();
    QTRY_COMPARE(pool.idle(), std::size_t{3});
    QCOMPARE(pool.running(), std::size_t{0});
    QCOMPARE(drawers.size(), std::size_t{3});
}

void TestRenderPool::aTaskBeyondTheThreadsWaitsAndIsToldHowLong()
{
    RenderPool pool(1);
    std::promise<void> release;
    holdTheOnlyThread(pool, release.get_future().share());
    // A failed QVERIFY inside the helper only returns from the helper, so the test checks for
    // failure itself before going on.
    if (QTest::currentTestFailed())
        return;
    std::promise<RenderPool::Clock::duration> waited;
    // The only thread is held, so this task must queue. Its argument reports how long it waited
    // before starting.
    QVERIFY(pool.submit([&waited](RenderPool::Clock::duration how) { waited.set_value(how); }, {}));
    QCOMPARE(pool.waiting(), std::size_t{1});
    const auto held = RenderPool::Clock::now();
    // The task is kept queued for at least 30 ms on the pool's own clock, so the wait it reports
    // must be at least that long.
    QTRY_VERIFY(RenderPool::Clock::now() - held >= std::chrono::milliseconds(30));
    release.set_value();
    QVERIFY(waited.get_future().get() >= std::chrono::milliseconds(30));
    QTRY_COMPARE(pool.waiting(), std::size_t{0});
}

void TestRenderPool::waitingTasksAreDroppedAndAStoppedPoolTakesNothing()
{
    RenderPool pool(1);
    std::promise<void> release;
    holdTheOnlyThread(pool, release.get_future().share());
    if (QTest::currentTestFailed())
        return;
    std::atomic<int> ran{0}, dropped{0};
    for (int i = 0; i < 2; ++i)
        QVERIFY(pool.submit([&ran](RenderPool::Clock::duration) { ++ran; }, [&dropped] { ++dropped; }));
    // Both queued tasks get their drop callable and never run. The task holding the thread is not
    // affected.
    pool.dropWaiting();
    QCOMPARE(dropped.load(), 2);
    QCOMPARE(pool.waiting(), std::size_t{0});
    // Still taking new ones after the drop.
    QVERIFY(pool.submit([&ran](RenderPool::Clock::duration) { ++ran; }, [&dropped] { ++dropped; }));
    release.set_value();
    // Only the task submitted after the drop runs. The two dropped ones stay counted once each.
    QTRY_COMPARE(ran.load(), 1);
    pool.stop();
    // After stop(), submit() returns false and calls neither callable, so ran stays 1 and dropped
    // stays 2.
    QVERIFY(!pool.submit([&ran](RenderPool::Clock::duration) { ++ran; }, [&dropped] { ++dropped; }));
    QCOMPARE(ran.load(), 1);
    QCOMPARE(dropped.load(), 2);
}

QTEST_MAIN(TestRenderPool)
#include "tst_renderpool.moc"
