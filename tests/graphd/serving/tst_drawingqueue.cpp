// The drawing queue against a real store and real sockets: each submitted
// chart is told once how it ended (drawn, busy, stopping, gone), a client
// that only shut its sending side is still drawn for, one that reset its
// connection is not, and a stopping queue takes nothing new.

#include "drawingqueue.h"
#include "samplecommand.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

using namespace graphd;

namespace {

using Kind = DrawingOutcome::Kind;

// Both ends of a connected pair: the queue watches `served`, the test plays
// the client on `client`.
struct SocketPair
{
    int client = -1;
    int served = -1;
    SocketPair()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
            client = ends[0];
            served = ends[1];
        }
    }
    ~SocketPair()
    {
        for (int end : {client, served})
            if (end >= 0)
                ::close(end);
    }
    // The client leaves for good: its end closes with unread bytes on it,
    // which resets the connection.
    void reset()
    {
        const char unread = 'x';
        ::send(served, &unread, 1, 0);
        ::close(client);
        client = -1;
    }
};

// Outcomes as they are delivered, from the drawing threads.
class Outcomes
{
public:
    DrawingQueue::Deliver collector()
    {
        return [this](DrawingOutcome outcome) {
            std::lock_guard lock(m_mutex);
            m_outcomes.push_back(std::move(outcome));
            m_arrived.notify_all();
        };
    }
    // The first `count` outcomes, waiting up to 30 s for them.
    std::vector<DrawingOutcome> first(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_outcomes.size() >= count; });
        return m_outcomes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<DrawingOutcome> m_outcomes;
};

} // namespace

class TestDrawingQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsForAWaitingOrHalfClosedClient();
    void aResetClientIsNotDrawn();
    void waitingPastTheLimitIsAnsweredBusyInTheFormatAsked();
    void aStoppingQueueTakesNothingNew();

private:
    GraphLookup lookUp(const std::string &query) { return m_service->lookUp(query); }
    // Holds the only drawing thread in the next chart until `release` is set.
    void holdNextDrawing(std::shared_future<void> release);

    QTemporaryDir m_dir;
    std::unique_ptr<GraphService> m_service;
    std::atomic<bool> m_holding{false};
    std::shared_future<void> m_release;
};

void TestDrawingQueue::initTestCase()
{
    const std::string db = m_dir.filePath("store.sqlite").toStdString();
    std::ostringstream out, err;
    QCOMPARE(runSampleCommand({"--db", db, "--end", "2024-06-30"}, out, err), 0);
    m_service = std::make_unique<GraphService>(ServiceSettings{db, 1u << 20});
    m_service->setAfterSnapshotOpened([this] {
        if (m_holding.exchange(false))
            m_release.wait();
    });
}

void TestDrawingQueue::holdNextDrawing(std::shared_future<void> release)
{
    m_release = std::move(release);
    m_holding = true;
}

void TestDrawingQueue::drawsForAWaitingOrHalfClosedClient()
{
    DrawingQueue queue(*m_service, 2, std::chrono::seconds(10));
    SocketPair waiting, halfClosed;
    ::shutdown(halfClosed.client, SHUT_WR);
    Outcomes outcomes;
    QVERIFY(queue.submit(lookUp("w=300&h=200&r=1y&y=r&u=google.com"), waiting.served, outcomes.collector()));
    QVERIFY(
        queue.submit(lookUp("w=301&h=200&r=1y&y=r&u=google.com&format=csv"), halfClosed.served, outcomes.collector()));
    const auto done = outcomes.first(2);
    QCOMPARE(done.size(), std::size_t(2));
    for (const DrawingOutcome &outcome : done) {
        QCOMPARE(outcome.kind, Kind::Drawn);
        QCOMPARE(outcome.answer.status, 200);
        QVERIFY(outcome.took > std::chrono::steady_clock::duration::zero());
        queue.answered();
    }
    QVERIFY(queue.waitUntilAnswered(std::chrono::steady_clock::now()));
}

void TestDrawingQueue::aResetClientIsNotDrawn()
{
    DrawingQueue queue(*m_service, 1, std::chrono::seconds(10));
    std::promise<void> release;
    holdNextDrawing(release.get_future().share());
    SocketPair first, leaving;
    Outcomes outcomes;
    QVERIFY(queue.submit(lookUp("w=302&h=200&r=1y&y=r&u=google.com"), first.served, outcomes.collector()));
    QTRY_COMPARE(queue.running(), std::size_t(1));
    QVERIFY(queue.submit(lookUp("w=303&h=200&r=1y&y=r&u=google.com"), leaving.served, outcomes.collector()));
    leaving.reset();
    release.set_value();
    const auto done = outcomes.first(2);
    QCOMPARE(done.size(), std::size_t(2));
    QCOMPARE(done[0].kind, Kind::Drawn);
    QCOMPARE(done[1].kind, Kind::Gone);
}

void TestDrawingQueue::waitingPastTheLimitIsAnsweredBusyInTheFormatAsked()
{
    constexpr auto kLimit = std::chrono::milliseconds(20);
    DrawingQueue queue(*m_service, 1, kLimit);
    std::promise<void> release;
    holdNextDrawing(release.get_future().share());
    SocketPair first, second;
    Outcomes outcomes;
    QVERIFY(queue.submit(lookUp("w=304&h=200&r=1y&y=r&u=google.com"), first.served, outcomes.collector()));
    QTRY_COMPARE(queue.running(), std::size_t(1));
    QVERIFY(queue.submit(lookUp("w=305&h=200&r=1y&y=r&u=google.com&format=json"), second.served, outcomes.collector()));
    // Waiting for the condition itself: the second has waited past the limit.
    const auto queued = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < queued + 2 * kLimit)
        QTest::qWait(5);
    release.set_value();
    const auto done = outcomes.first(2);
    QCOMPARE(done.size(), std::size_t(2));
    QCOMPARE(done[0].kind, Kind::Drawn);
    QCOMPARE(done[1].kind, Kind::Busy);
    QCOMPARE(done[1].answer.status, 503);
    QCOMPARE(QString::fromStdString(done[1].answer.content->contentType), QStringLiteral("application/json"));
    QVERIFY(done[1].answer.problem.find("busy") != std::string::npos);
}

void TestDrawingQueue::aStoppingQueueTakesNothingNew()
{
    DrawingQueue queue(*m_service, 1, std::chrono::seconds(10));
    std::promise<void> release;
    holdNextDrawing(release.get_future().share());
    SocketPair drawing, waiting, late;
    Outcomes outcomes;
    QVERIFY(queue.submit(lookUp("w=306&h=200&r=1y&y=r&u=google.com"), drawing.served, outcomes.collector()));
    QTRY_COMPARE(queue.running(), std::size_t(1));
    QVERIFY(queue.submit(lookUp("w=307&h=200&r=1y&y=r&u=google.com&format=svg"), waiting.served, outcomes.collector()));
    queue.beginStopping();
    QVERIFY(!queue.submit(lookUp("w=308&h=200&r=1y&y=r&u=google.com"), late.served, outcomes.collector()));
    QCOMPARE(queue.stoppingAnswer(AnswerFormat::Csv).status, 503);
    release.set_value();
    const auto done = outcomes.first(2);
    QCOMPARE(done.size(), std::size_t(2));
    // The waiting one is told at once; the one being drawn is finished.
    QCOMPARE(done[0].kind, Kind::Stopping);
    QCOMPARE(QString::fromStdString(done[0].answer.content->contentType), QStringLiteral("image/svg+xml"));
    QCOMPARE(done[1].kind, Kind::Drawn);
    QVERIFY(!queue.waitUntilAnswered(std::chrono::steady_clock::now()));
    queue.answered();
    queue.answered();
    QVERIFY(queue.waitUntilAnswered(std::chrono::steady_clock::now()));
    queue.stopAll();
    queue.stop();
}

QTEST_MAIN(TestDrawingQueue)
#include "tst_drawingqueue.moc"
