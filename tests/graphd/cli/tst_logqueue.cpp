// The service's log queue over real pipes and files: a reader that stops
// reading never holds up the caller, and what could not be written is
// counted and told once writing works again; repeated messages collapse.

#include "logqueue.h"
#include "smalldisk.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

using graphd::LogQueue;

namespace {

// A pipe whose ends close with it; the read end never blocks.
struct Pipe
{
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
            ::fcntl(read, F_SETFL, O_NONBLOCK);
        }
    }
    ~Pipe()
    {
        ::close(read);
        ::close(write);
    }
    // Fills the pipe so that the next write would block.
    void fill() const
    {
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(write, block.data(), block.size()) > 0) {
        }
        const std::string byte(1, 'x');
        while (::write(write, byte.data(), 1) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);
    }
    std::string drain() const
    {
        std::string text;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(read, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

// What has come out of the pipe so far, without the filler bytes.
std::string readable(const Pipe &pipe, std::string &seen)
{
    seen += pipe.drain();
    const std::size_t start = seen.find_first_not_of('x');
    return start == std::string::npos ? std::string() : seen.substr(start);
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

class TestLogQueue : public QObject
{
    Q_OBJECT

private slots:
    void stalledReaderDropsLinesAndTellsHowMany();
    void queueHoldsExactlyItsCapacity();
    void repeatedMessagesCollapse();
    void failedWritesAreCountedAndToldOnceWritingWorks();
    void thousandsAreSeparated();
};

void TestLogQueue::stalledReaderDropsLinesAndTellsHowMany()
{
    Pipe pipe;
    QVERIFY(pipe.write >= 0);
    pipe.fill();
    constexpr int kLines = 5000;
    std::atomic<bool> added{false};
    {
        LogQueue queue({pipe.write, 64 * 1024, std::chrono::milliseconds(10'000), std::chrono::milliseconds(500)});
        // Nobody reads: every add still returns.
        std::thread caller([&] {
            for (int i = 0; i < kLines; ++i)
                queue.add("GET /line-" + std::to_string(i) + " 200 " + std::string(60, 'p'));
            added = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(added.load(), 10000);
        caller.join();
        const std::uint64_t dropped = queue.counts().dropped;
        QVERIFY2(dropped > 0 && dropped < kLines, qPrintable(QString::number(dropped)));
        QCOMPARE(queue.counts().written, std::uint64_t{0});

        // The reader goes on: the queued lines come, then the count of the dropped ones.
        std::string seen;
        const std::string told = "sitegauge-graphd: " + graphd::withThousands(dropped) + " log lines dropped: ";
        QTRY_VERIFY_WITH_TIMEOUT(readable(pipe, seen).find(told) != std::string::npos, 10000);
        QCOMPARE(queue.counts().dropped, dropped);
        queue.add("GET /after 200");
        QTRY_VERIFY_WITH_TIMEOUT(readable(pipe, seen).find("GET /after 200\n") != std::string::npos, 10000);
        const std::string log = readable(pipe, seen);
        QCOMPARE(occurrences(log, " log lines dropped"), std::size_t(1));
        // Whole lines, in order, each one written or counted.
        QCOMPARE(occurrences(log, "GET /line-") + dropped, std::uint64_t{kLines});
        QVERIFY(log.find("GET /line-0 200") < log.find("GET /line-1 200"));
        // Told as soon as a write went through again, before what came after.
        QVERIFY(log.find(told) < log.find("GET /after 200"));
    }
}

// With the writer held up on a line of its own, the queue takes lines
// while they fit in its bytes, each with its '\n', and drops the next one.
void TestLogQueue::queueHoldsExactlyItsCapacity()
{
    Pipe pipe;
    pipe.fill();
    LogQueue queue({pipe.write, 1000, std::chrono::milliseconds(10'000), std::chrono::milliseconds(200)});
    queue.add("held");
    QTRY_COMPARE_WITH_TIMEOUT(queue.queuedBytes(), std::size_t(0), 5000);
    const std::string line(99, 'a'); // 100 bytes with its '\n'
    for (int i = 0; i < 10; ++i)
        queue.add(line);
    QCOMPARE(queue.queuedBytes(), std::size_t(1000));
    QCOMPARE(queue.counts().dropped, std::uint64_t{0});
    queue.add("b");
    QCOMPARE(queue.counts().dropped, std::uint64_t{1});
    QCOMPARE(queue.queuedBytes(), std::size_t(1000));
}

void TestLogQueue::repeatedMessagesCollapse()
{
    Pipe pipe;
    const std::string failing = "sitegauge-graphd: a chart answered 500: /srv/store.sqlite: file is not a database";
    const std::string other = "sitegauge-graphd: /srv/store.sqlite cannot be read: truncated";
    std::string seen;
    {
        LogQueue queue({pipe.write, 1u << 20, std::chrono::milliseconds(400), std::chrono::milliseconds(500)});
        for (int i = 0; i < 50; ++i) {
            queue.add(failing);
            queue.add("GET /graph?n=" + std::to_string(i) + " 500 10 bytes 0.1 ms");
        }
        queue.add(other);
        const std::string summary = failing + " ... and 49 more like it in 400 ms\n";
        QTRY_VERIFY_WITH_TIMEOUT(readable(pipe, seen).find(summary) != std::string::npos, 10000);
        const std::string log = readable(pipe, seen);
        QCOMPARE(occurrences(log, failing), std::size_t(2)); // the first, and the summary
        QCOMPARE(occurrences(log, other + "\n"), std::size_t(1));
        QCOMPARE(occurrences(log, " 500 10 bytes"), std::size_t(50)); // request lines are never collapsed
        QCOMPARE(queue.counts().collapsed, std::uint64_t{49});
        // Past the window the message is written again.
        queue.add(failing);
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(readable(pipe, seen), failing + "\n"), std::size_t(2), 5000);
        // A run still open at the end is told then.
        queue.add(failing);
        queue.add(failing);
    }
    QVERIFY2(readable(pipe, seen).find(failing + " ... and 2 more like it in 400 ms\n") != std::string::npos,
             seen.c_str());
}

// A full disk under --log: the lines written meanwhile are lost, counted,
// and said in one line as soon as there is room again.
void TestLogQueue::failedWritesAreCountedAndToldOnceWritingWorks()
{
    QTemporaryDir folder;
    SmallDisk disk(folder.path(), 256 * 1024);
    if (!disk.isMounted())
        QSKIP("needs root to mount a small tmpfs");
    const std::string logPath = (folder.path() + "/serve.log").toStdString();
    const std::string fillerPath = (folder.path() + "/filler").toStdString();
    const std::string before = "GET /before 200 " + std::string(4096 - 17, 'b');
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    QVERIFY(log >= 0);
    {
        LogQueue queue({log, 1u << 20, std::chrono::milliseconds(10'000), std::chrono::milliseconds(500)});
        // A whole page of tmpfs: the next line needs a page of its own.
        queue.add(before);
        QTRY_COMPARE_WITH_TIMEOUT(queue.counts().written, std::uint64_t{1}, 5000);
        // Fill the disk to the last byte.
        const int filler = ::open(fillerPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(filler >= 0);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
        QCOMPARE(disk.freeBytes(), qint64(0));
        for (int i = 0; i < 7; ++i)
            queue.add("GET /lost-" + std::to_string(i) + " 200");
        QTRY_COMPARE_WITH_TIMEOUT(queue.counts().failed, std::uint64_t{7}, 5000);

        QVERIFY(::unlink(fillerPath.c_str()) == 0);
        queue.add("GET /after 200");
        QTRY_COMPARE_WITH_TIMEOUT(queue.counts().written, std::uint64_t{2}, 5000);
    }
    ::close(log);
    QFile file(QString::fromStdString(logPath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QCOMPARE(text, QString::fromStdString(before) +
                       QStringLiteral("\nsitegauge-graphd: 7 log lines lost: writing the log failed (No space left on "
                                      "device)\n"
                                      "GET /after 200\n"));
}

void TestLogQueue::thousandsAreSeparated()
{
    QCOMPARE(graphd::withThousands(0), std::string("0"));
    QCOMPARE(graphd::withThousands(999), std::string("999"));
    QCOMPARE(graphd::withThousands(1000), std::string("1,000"));
    QCOMPARE(graphd::withThousands(4678), std::string("4,678"));
    QCOMPARE(graphd::withThousands(1234567), std::string("1,234,567"));
}

QTEST_GUILESS_MAIN(TestLogQueue)
#include "tst_logqueue.moc"
