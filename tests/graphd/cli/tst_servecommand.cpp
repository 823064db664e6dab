// The sitegauge-graphd program itself: help texts, errors that name the
// file or address, the request log on stderr, and a clean stop on SIGINT and
// SIGTERM. Its usage errors are tst_usage's.

#include "graphdprocess.h"
#include "samplecommand.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

extern char **environ;

using graphdtest::kProgram;
using graphdtest::runToEnd;
using graphdtest::waitForLine;

namespace {

// The POSIX locks process `pid` holds on the file with inode `inode`, as
// /proc/locks lists them ("1: POSIX ADVISORY READ PID MAJ:MIN:INODE START END").
int locksHeld(qint64 pid, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    int held = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, holder, file;
        fields >> number >> kind >> advisory >> mode >> holder >> file;
        if (holder == std::to_string(pid) && file.size() > 1 &&
            file.substr(file.rfind(':') + 1) == std::to_string(inode))
            ++held;
    }
    return held;
}

ino_t inodeOf(const QString &path)
{
    struct stat status
    {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? status.st_ino : 0;
}

// Day `k` of a list of `lines` sites: site J has rank (J - 1 + k) mod lines + 1,
// so every day's ranks differ from the day before's.
int rankOnDay(int site, int k, int lines)
{
    return (site - 1 + k) % lines + 1;
}

bool writeRotatedList(const QString &path, int k, int lines)
{
    std::vector<int> siteOfRank(static_cast<std::size_t>(lines) + 1);
    for (int site = 1; site <= lines; ++site)
        siteOfRank[static_cast<std::size_t>(rankOnDay(site, k, lines))] = site;
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 20);
    for (int rank = 1; rank <= lines; ++rank)
        text += std::to_string(rank) + ",site" + std::to_string(siteOfRank[static_cast<std::size_t>(rank)]) + ".com\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

} // namespace

class TestServeCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpTexts_data();
    void helpTexts();
    void missingStoreIsNamed();
    void takenAddressIsNamed();
    void servesLogsAndStopsCleanly_data();
    void servesLogsAndStopsCleanly();
    void hangUpReopensTheLog_data();
    void hangUpReopensTheLog();
    void perAddressLimitReachesTheServer();
    void threadsFitThePinnedCpus();
    void healthChecksKeepTheStoreLockedWhileImportsGoOn();
    void stalledLogReaderHoldsUpNoClient();

private:
    QTemporaryDir m_folder;
    QString m_store;
};

void TestServeCommand::initTestCase()
{
    QVERIFY(QFile::exists(kProgram));
    m_store = m_folder.filePath(QStringLiteral("store.sqlite"));
    std::ostringstream out, err;
    QCOMPARE(graphd::runSampleCommand({"--db", m_store.toStdString(), "--end", "2024-06-30"}, out, err), 0);
}

void TestServeCommand::helpTexts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("program") << QStringList{"--help"} << "serve";
    QTest::newRow("serve") << QStringList{"serve", "--help"} << "--cache-mb";
    QTest::newRow("sample") << QStringList{"sample", "--help"} << "--db";
    QTest::newRow("import") << QStringList{"import", "--help"} << "--top";
    QTest::newRow("migrate") << QStringList{"migrate", "--help"} << "--db";
}

void TestServeCommand::helpTexts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    const graphdtest::Finished run = runToEnd(args);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(mentions), qPrintable(run.out));
    QVERIFY(run.out.contains("Usage"));
}

void TestServeCommand::missingStoreIsNamed()
{
    const QString missing = m_folder.filePath(QStringLiteral("no-such-store.sqlite"));
    const graphdtest::Finished run = runToEnd({"serve", "--db", missing, "--listen", "127.0.0.1:0"});
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(missing), qPrintable(run.err));
}

void TestServeCommand::takenAddressIsNamed()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    const graphdtest::Finished run = runToEnd({"serve", "--db", m_store, "--listen", address});
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot listen on " + address + ": Address already in use"), qPrintable(run.err));
}

void TestServeCommand::servesLogsAndStopsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
}

void TestServeCommand::servesLogsAndStopsCleanly()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QProcess process;
    process.start(kProgram, {"serve", "--db", m_store, "--listen", "127.0.0.1:0", "--threads", "4"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString port = waitForLine(process, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY2(!port.isEmpty(), qPrintable(seen));

    // The target as the viewer sends it, unescaped '+' and all.
    const std::string target = "/graph?w=640&h=480&r=10m&y=r&u=google.com&u=+yahoo.com&u=MSN.com&u=baidu.com";
    httplib::Client client("127.0.0.1", port.toInt());
    client.set_read_timeout(10);
    client.set_url_encode(false);
    const auto result = client.Get(target);
    QVERIFY(result);
    QCOMPARE(result->status, 200);

    const QString logged =
        waitForLine(process, seen,
                    QRegularExpression("(GET " + QRegularExpression::escape(QString::fromStdString(target)) + " 200 " +
                                       QString::number(result->body.size()) + " bytes \\d+\\.\\d ms)\\n"));
    QVERIFY2(!logged.isEmpty(), qPrintable(seen));

    // Clients that hold their connections, idle or trickling a head, do not
    // hold the service up: it ends well before any of their time-outs.
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 50; ++i) {
        holders.push_back(std::make_unique<QTcpSocket>());
        holders.back()->connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
        QVERIFY(holders.back()->waitForConnected(5000));
        if (i % 2)
            holders.back()->write("GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: ");
        holders.back()->flush();
    }
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(4000));
    seen += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(seen.contains("stopped by " + name), qPrintable(seen));
    QVERIFY2(seen.contains(m_store + " opened read-only"), qPrintable(seen));
}

void TestServeCommand::hangUpReopensTheLog_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::newRow("--log FILE, moved away as logrotate does") << true;
    QTest::newRow("stderr") << false;
}

// SIGHUP never stops the service: with --log it writes on into a new file
// at the same path, without it says that there was nothing to reopen.
void TestServeCommand::hangUpReopensTheLog()
{
    QFETCH(bool, toFile);
    const QString log = m_folder.filePath(QStringLiteral("serve.log"));
    const QString rotated = log + QStringLiteral(".1");
    QFile::remove(log);
    QFile::remove(rotated);
    QStringList args{"serve", "--db", m_store, "--listen", "127.0.0.1:0"};
    if (toFile)
        args << "--log" << log;
    QProcess process;
    process.start(kProgram, args);
    QVERIFY(process.waitForStarted());
    QString seen;
    const auto readLog = [&](const QString &path) {
        if (!toFile) {
            seen += QString::fromUtf8(process.readAllStandardError());
            return seen;
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QRegularExpression serving("on http://127\\.0\\.0\\.1:(\\d+)/");
    QTRY_VERIFY_WITH_TIMEOUT(serving.match(readLog(log)).hasMatch(), 10000);
    const int port = serving.match(readLog(log)).captured(1).toInt();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10);
    const auto first = client.Get("/healthz?first");
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("GET /healthz?first 200"), 10000);

    if (toFile)
        QVERIFY(QFile::rename(log, rotated));
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    const QString told = toFile ? "SIGHUP: reopened the log " + log : QStringLiteral("SIGHUP: no --log file to reopen");
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains(told), 10000);
    QCOMPARE(process.state(), QProcess::Running);
    const auto second = client.Get("/healthz?second");
    QVERIFY(second);
    QCOMPARE(second->status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("GET /healthz?second 200"), 10000);
    if (toFile) {
        // The old file holds what came before, the new one what came after.
        QVERIFY(readLog(rotated).contains("GET /healthz?first 200"));
        QVERIFY(!readLog(rotated).contains("/healthz?second"));
        QVERIFY(!readLog(log).contains("/healthz?first"));
    }

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).contains("stopped by SIGTERM"), 5000);
}

// --max-per-address 1: while one connection from 127.0.0.1 is open, the
// next one from there is answered 503; once it closes, one is served again.
// Asks /healthz on a new connection until it answers `status` or the time is up.
static bool healthzAnswersWithin(httplib::Client &client, int status, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const auto answer = client.Get("/healthz");
        if (answer && answer->status == status)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void TestServeCommand::perAddressLimitReachesTheServer()
{
    QProcess process;
    process.start(kProgram, {"serve", "--db", m_store, "--listen", "127.0.0.1:0", "--max-per-address", "1"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString port = waitForLine(process, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY2(!port.isEmpty(), qPrintable(seen));
    auto holder = std::make_unique<QTcpSocket>();
    holder->connectToHost(QHostAddress::LocalHost, quint16(port.toInt()));
    QVERIFY(holder->waitForConnected(5000));
    httplib::Client client("127.0.0.1", port.toInt());
    client.set_read_timeout(10);
    // The holder is counted once the server has taken its connection.
    QVERIFY2(healthzAnswersWithin(client, 503, std::chrono::seconds(5)), "the second connection was not refused");
    holder->abort();
    QVERIFY2(healthzAnswersWithin(client, 200, std::chrono::seconds(5)), "a new connection was not served");
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitCode(), 0);
}

// Pinned to one CPU (as a container or `taskset` does), the service starts one
// thread of each kind and says why; unpinned it uses every CPU it may.
void TestServeCommand::threadsFitThePinnedCpus()
{
    if (QStandardPaths::findExecutable("taskset").isEmpty())
        QSKIP("taskset (util-linux) is not installed");
    QProcess process;
    process.start("taskset", {"-c", "0", kProgram, "serve", "--db", m_store, "--listen", "127.0.0.1:0"});
    QVERIFY(process.waitForStarted());
    QString seen;
    const QString threads = waitForLine(
        process, seen, QRegularExpression("\\((\\d+ network threads, \\d+ drawing for [^,]+),"));
    QVERIFY2(!threads.isEmpty(), qPrintable(seen));
    QCOMPARE(threads, QStringLiteral("1 network threads, 1 drawing for 1 CPU usable"));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(4000));
    QCOMPARE(process.exitCode(), 0);
}

// The service serves the store an import writes into, as the README sets
// it up, while /healthz is asked all the time: its checks never open the
// file beside SQLite (closing such a descriptor drops SQLite's locks of the
// whole process), so each answer is a whole, current day and none is 500.
void TestServeCommand::healthChecksKeepTheStoreLockedWhileImportsGoOn()
{
    QTemporaryDir folder;
    const QString store = folder.filePath(QStringLiteral("served.sqlite"));
    std::ostringstream out, err;
    QCOMPARE(graphd::runSampleCommand({"--db", store.toStdString(), "--end", "2024-06-30"}, out, err), 0);
    constexpr int kLines = 100'000;
    constexpr int kDays = 4;
    QStringList lists;
    for (int k = 1; k <= kDays; ++k) {
        lists << folder.filePath(QStringLiteral("top-2024-07-0%1.csv").arg(k));
        QVERIFY(writeRotatedList(lists.back(), k, kLines));
    }

    QProcess service;
    service.start(kProgram, {"serve", "--db", store, "--listen", "127.0.0.1:0", "--threads", "2"});
    QVERIFY(service.waitForStarted());
    QString seen;
    const QString port = waitForLine(service, seen, QRegularExpression("on http://127\\.0\\.0\\.1:(\\d+)/"));
    QVERIFY2(!port.isEmpty(), qPrintable(seen));
    const ino_t inode = inodeOf(store);
    QTRY_VERIFY_WITH_TIMEOUT(locksHeld(service.processId(), inode) > 0, 5000);

    // Three sites at the top, the middle and the end of every list.
    const std::map<std::string, int> sites = {{"site1.com", 1}, {"site50000.com", 50000}, {"site100000.com", 100000}};
    const std::string chart = "/graph?w=400&h=300&from=2024-07-01&y=r&u=site1.com&u=site50000.com&u=site100000.com"
                              "&format=csv";
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, unhealthy{0}, failed{0}, partial{0}, newestSeen{0};
    std::string firstFault;
    std::thread poller([&] {
        httplib::Client client("127.0.0.1", port.toInt());
        client.set_read_timeout(10);
        while (!stop) {
            const auto health = client.Get("/healthz");
            unhealthy += !health || health->status != 200;
            const auto answer = client.Get(chart);
            ++answers;
            if (!answer || answer->status != 200) {
                ++failed;
                continue;
            }
            // day,domain,rank: every day shown holds all three sites, at the ranks of its list.
            std::map<int, std::set<std::string>> seenOnDay;
            std::istringstream lines(answer->body);
            std::string line;
            // Comment lines (`# ...`: the range's notes), then the header.
            while (std::getline(lines, line) && line.rfind('#', 0) == 0) {
            }
            bool wrong = false;
            while (std::getline(lines, line)) {
                const auto comma = line.find(','), last = line.rfind(',');
                const int k = std::stoi(line.substr(8, 2));
                const std::string domain = line.substr(comma + 1, last - comma - 1);
                const auto site = sites.find(domain);
                wrong = wrong || line.compare(0, 8, "2024-07-") != 0 || site == sites.end() ||
                        std::stoi(line.substr(last + 1)) != rankOnDay(site->second, k, kLines);
                seenOnDay[k].insert(domain);
            }
            for (const auto &[k, domains] : seenOnDay)
                wrong = wrong || domains.size() != sites.size();
            const std::string newest = answer->get_header_value("X-Sitegauge-Newest-Day");
            const int newestDay = newest.rfind("2024-07-0", 0) == 0 ? newest.back() - '0' : 0;
            wrong = wrong || (newestDay != 0 && seenOnDay.rbegin()->first != newestDay);
            if (wrong) {
                if (partial++ == 0)
                    firstFault = newest + "\n" + answer->body;
                continue;
            }
            newestSeen = newestDay;
        }
    });
    struct JoinAtEnd
    {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~JoinAtEnd()
        {
            stop = true;
            thread.join();
        }
    } joinAtEnd{stop, poller};

    for (int k = 1; k <= kDays; ++k) {
        const graphdtest::Finished import = runToEnd({"import", "--db", store, lists[k - 1]}, 60000);
        QVERIFY2(import.ended && import.exitCode == 0, qPrintable(import.err));
        // Current: the day just imported is shown soon after the import ends.
        QTRY_COMPARE_WITH_TIMEOUT(newestSeen.load(), k, 10000);
        QVERIFY2(locksHeld(service.processId(), inode) > 0, "the service no longer holds SQLite's lock on the store");
    }
    const int asked = answers.load();
    QTRY_VERIFY_WITH_TIMEOUT(answers.load() >= asked + 20, 10000);
    stop = true;
    QVERIFY2(partial.load() == 0, firstFault.c_str());
    QCOMPARE(failed.load(), 0);
    QCOMPARE(unhealthy.load(), 0);
    QCOMPARE(inodeOf(store), inode);
    QVERIFY(locksHeld(service.processId(), inode) > 0);
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    QVERIFY(service.waitForFinished(4000));
    QCOMPARE(service.exitCode(), 0);
}

// The value of one sample in /metrics; -1 when it is not there.
static double metricValue(httplib::Client &client, const std::string &sample)
{
    const auto metrics = client.Get("/metrics");
    if (!metrics || metrics->status != 200)
        return -1;
    const auto at = metrics->body.find("\n" + sample + " ");
    return at == std::string::npos ? -1 : std::stod(metrics->body.substr(at + sample.size() + 2));
}

// stderr is a pipe nobody reads (a stalled journal): every request is still
// answered, /healthz included; the lines that did not fit are counted in
// /metrics and told in one line once the reader goes on.
void TestServeCommand::stalledLogReaderHoldsUpNoClient()
{
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    const std::string program = kProgram.toStdString(), store = m_store.toStdString();
    std::vector<std::string> words{program, "serve", "--db", store, "--listen", "127.0.0.1:0", "--threads", "2"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    QCOMPARE(spawned, 0);
    struct EndAtExit
    {
        pid_t pid;
        int readEnd;
        ~EndAtExit()
        {
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(readEnd);
        }
    } endAtExit{pid, ends[0]};
    QString log;
    const auto readSome = [&](int timeoutMs) {
        pollfd ready{ends[0], POLLIN, 0};
        char buffer[65536];
        if (::poll(&ready, 1, timeoutMs) > 0) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0)
                log += QString::fromUtf8(buffer, int(n));
        }
    };
    const QRegularExpression serving("on http://127\\.0\\.0\\.1:(\\d+)/");
    QElapsedTimer started;
    started.start();
    while (!serving.match(log).hasMatch() && started.elapsed() < 10000)
        readSome(100);
    QVERIFY2(serving.match(log).hasMatch(), qPrintable(log));
    const int port = serving.match(log).captured(1).toInt();

    // From here nobody reads. Each line is some 2 KiB: the pipe holds 64 KiB, the queue 1 MiB.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5);
    const std::string padding(2000, 'p');
    std::string blankDomains; // a chart's query padded as long, with entries the service skips
    for (int i = 0; i < 600; ++i)
        blankDomains += "&u=";
    int answered = 0;
    for (int i = 0; i < 1500; ++i) {
        const bool chart = i % 10 == 0;
        const auto answer = client.Get(chart ? "/graph?w=" + std::to_string(300 + i % 50) +
                                                   "&h=200&r=1m&y=r&u=google.com&format=csv" + blankDomains
                                             : "/healthz?" + std::to_string(i) + padding);
        if (!answer || answer->status != 200)
            break;
        ++answered;
    }
    QCOMPARE(answered, 1500);
    const std::string dropped = "sitegauge_log_lines_dropped_total{reason=\"queue_full\"}";
    const double droppedWhileStalled = metricValue(client, dropped);
    QVERIFY2(droppedWhileStalled > 100, qPrintable(QString::number(droppedWhileStalled)));

    // The reader goes on: one line tells how many were dropped, as many as /metrics counts.
    const QRegularExpression told("sitegauge-graphd: ([\\d,]+) log lines dropped: ");
    started.restart();
    while (!told.match(log).hasMatch() && started.elapsed() < 10000)
        readSome(100);
    QVERIFY2(told.match(log).hasMatch(), qPrintable(log.right(2000)));
    const double toldCount = told.match(log).captured(1).remove(',').toDouble();
    QVERIFY(toldCount >= droppedWhileStalled);
    QCOMPARE(metricValue(client, dropped), toldCount);
    QCOMPARE(log.count(QStringLiteral(" log lines dropped: ")), 1);

    ::kill(pid, SIGTERM);
    started.restart();
    int status = -1;
    while (::waitpid(pid, &status, WNOHANG) == 0 && started.elapsed() < 4000)
        readSome(50);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(log.right(2000)));
    endAtExit.pid = 0;
}

QTEST_GUILESS_MAIN(TestServeCommand)
#include "tst_servecommand.moc"
