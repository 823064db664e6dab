// Identical requests during one drawing share it: one draw, one result (or
// one failure) for all of them; other keys and later calls draw on their own.

#include "inflightrenders.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace graphd;

namespace {

InFlightRenders::Result answerOf(const std::string &png)
{
    auto answer = std::make_shared<CachedAnswer>();
    answer->body = png;
    return answer;
}

} // namespace

class TestInFlightRenders : public QObject
{
    Q_OBJECT

private slots:
    void aSecondCallerJoinsTheDrawing();
    void aFailureReachesEveryCaller();
    void otherKeysAndLaterCallsDrawAgain();
};

// The checks at the end fail unless run() sets each caller's flag itself: firstJoined starts as
// true and secondJoined as false, the opposite of what the checks expect.
void TestInFlightRenders::aSecondCallerJoinsTheDrawing()
{
    InFlightRenders renders;
    std::atomic<int> draws{0};
    std::atomic<bool> drawing{false}, release{false};
    // The draw counts its calls and raises `drawing` before it spins until `release`. This lets
    // the test keep the first drawing open while a second caller arrives.
    const auto slowDraw = [&] {
        ++draws;
        drawing = true;
        while (!release)
            std::this_thread::yield();
        return answerOf("chart");
    };
    InFlightRenders::Result first, second;
    bool firstJoined = true, secondJoined = false;
    std::thread a([&] { first = renders.run("k", slowDraw, firstJoined); });
    // Thread b starts only once a is inside the draw, so b's run("k") finds a drawing already
    // under way.
    QTRY_VERIFY(drawing.load());
    std::thread b([&] { second = renders.run("k", slowDraw, secondJoined); });
    // The draw is allowed to end only after joins() shows b attached to a's drawing. Otherwise b
    // might come after it ended and draw a second time.
    QTRY_COMPARE(renders.joins(), std::size_t(1));
    release = true;
    a.join();
    b.join();
    QCOMPARE(draws.load(), 1);
    QVERIFY(!firstJoined);
    QVERIFY(secondJoined);
    // Each answerOf call makes a new object, so the same pointer means both callers got one shared
    // answer, not two equal ones.
    QCOMPARE(first.get(), second.get());
    QCOMPARE(second->body, std::string("chart"));
}

void TestInFlightRenders::aFailureReachesEveryCaller()
{
    InFlightRenders renders;
    std::atomic<bool> drawing{false}, release{false};
    const auto failingDraw = [&]() -> InFlightRenders::Result {
        drawing = true;
        while (!release)
            std::this_thread::yield();
        // The throw comes only after `release`, which the test sets once b has joined, so the one
        // failure has two callers waiting on it.
        throw std::runtime_error("store.sqlite: disk I/O error");
    };
    std::atomic<int> failures{0};
    // A caller counts a failure only when the draw's own exception, with its message, reaches it.
    // Two failures mean each caller got that same error.
    const auto call = [&] {
        bool joined = false;
        try {
            renders.run("k", failingDraw, joined);
        } catch (const std::runtime_error &error) {
            if (std::string(error.what()) == "store.sqlite: disk I/O error")
                ++failures;
        }
    };
    std::thread a(call);
    QTRY_VERIFY(drawing.load());
    std::thread b(call);
    QTRY_COMPARE(renders.joins(), std::size_t(1));
    release = true;
    a.join();
    b.join();
    QCOMPARE(failures.load(), 2);
    // The failed drawing is forgotten; the next call tries again.
    bool joined = true;
    // This call passes a different draw that succeeds, and joined comes back false.
    QCOMPARE(renders
                 .run(
                     "k", [] { return answerOf("ok"); }, joined)
                 ->body,
             std::string("ok"));
    QVERIFY(!joined);
}

void TestInFlightRenders::otherKeysAndLaterCallsDrawAgain()
{
    InFlightRenders renders;
    int draws = 0;
    bool joined = true;
    // The draw runs on the calling thread and never blocks, so each run() ends before the next one
    // begins.
    const auto draw = [&] {
        ++draws;
        return answerOf("x");
    };
    // The calls are sequential, so the second "a" finds nothing in flight and draws again, and "b"
    // never shares with "a". The result is three draws, no joins, and a false flag from the last
    // call.
    renders.run("a", draw, joined);
    renders.run("a", draw, joined);
    renders.run("b", draw, joined);
    QCOMPARE(draws, 3);
    QVERIFY(!joined);
    QCOMPARE(renders.joins(), std::size_t(0));
}

QTEST_APPLESS_MAIN(TestInFlightRenders)
#include "tst_inflightrenders.moc"
