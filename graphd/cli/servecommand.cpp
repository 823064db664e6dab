/*
 * Runs the `serve` command: it reads the options into service and server settings, opens the
 * optional log file, and serves charts until a stop signal or a failure. Start-up follows a fixed
 * order: parse, ignore SIGPIPE, open the log file and its queue. Then serveUntilStopped builds the
 * GraphService, the GraphHttpServer over it and the ShutdownSignals that stop it. Every message,
 * the start-up lines included, goes through one RequestLogger that only adds lines to the
 * LogQueue. A thrown failure anywhere in serving becomes one log line and exit status 1.
 */
#include "servecommand.h"

#include "allocatortuning.h"
#include "cpubudget.h"
#include "graphhttpserver.h"
#include "graphservice.h"
#include "listenaddress.h"
#include "logfile.h"
#include "logqueue.h"
#include "optiontable.h"
#include "shutdownsignals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace graphd {

namespace {

constexpr std::string_view kServeAbout =
    "Answers graph requests (GET /graph?w=W&h=H&r=N{m|y}&y=r&u=DOMAIN...) with charts drawn from\n"
    "the store at PATH, as PNG (the default), SVG or PDF, or their data as CSV or JSON (format=),\n"
    "and serves a page that composes charts at /.\n";

constexpr std::string_view kServeEpilogue =
    "Stops on SIGINT or SIGTERM within two seconds, whatever the clients do: charts being drawn\n"
    "are finished and sent, charts waiting to be drawn are answered 503 with Retry-After, and no\n"
    "new connection is taken. Writes one line per request on stderr (or to the --log file),\n"
    "control bytes escaped:\n"
    "METHOD TARGET STATUS BYTES bytes MILLISECONDS ms\n"
    "One thread writes the log: while nothing takes it, lines are dropped, never answers held up, and\n"
    "how many is told once it is written again; a message repeated within 10 s is written once.\n"
    "SIGHUP reopens the --log file (after logrotate moved it) and the service goes on.\n";

// Everything `serve` is told on its command line; the defaults are those of
// the two settings it fills.
struct ServeSettings
{
    // Store and cache settings. Its notice logger is filled in later, once the log queue exists.
    ServiceSettings service;
    ServerSettings server;
    std::string logPath; // empty: stderr
};

// Each option is given a field of `settings` to fill, and an option left off keeps that field's
// default.
OptionTable serveOptionTable(ServeSettings &settings)
{
    ServiceSettings &service = settings.service;
    ServerSettings &server = settings.server;
    OptionTable table("serve");
    // --cache-mb is given in MiB and held in bytes, with 1 << 20 as the scale, the same amount
    // announce shifts back by. The KiB limits use 1024 the same way.
    table
        .text("--db", "PATH", service.storePath,
              "the store to read (made by 'sample' or 'import'); one the service may only read is served too")
        .required()
        .text("--log", "FILE", settings.logPath,
              "append the request log and messages to FILE instead of stderr; SIGHUP reopens it")
        .listenAddress("--listen", server.host, server.port, "address to listen on; port 0 picks a free one")
        .number("--cache-mb", "N", byteCount(service.cacheBytes, std::size_t(1) << 20), {0, 65536, "MiB"},
                "memory for cached answers; 0 turns the cache off")
        .number("--max-age", "SECONDS", wholeNumber(server.maxAgeSeconds), {0, 31'536'000, "seconds"},
                "how long HTTP caches may keep a chart: until the next import is expected")
        .section("Limits")
        .number("--threads", "N", wholeNumber(server.threads), {1, 1024, "threads"},
                "network threads, at most the core count")
        .defaultShownAs("the core count")
        .number("--render-threads", "N", wholeNumber(server.renderThreads), {1, 1024, "threads"},
                "threads that draw, at most the core count")
        .defaultShownAs("the core count")
        .number("--max-connections", "N", wholeNumber(server.connectionLimit), {1, 1'000'000, "connections"},
                "connections open at once; the open-file limit is raised to fit")
        .number("--max-per-address", "N", wholeNumber(server.perAddressLimit), {0, 1'000'000, "connections"},
                "connections from one client address at once, one more gets 503; 0: no limit (behind a front, "
                "every request comes from the front's address)")
        .number("--head-timeout", "SECONDS", wholeSeconds(server.headTimeout), {1, 3600, "seconds"},
                "the whole request head must arrive within this")
        .number("--idle-timeout", "SECONDS", wholeSeconds(server.idleTimeout), {1, 3600, "seconds"},
                "a connection silent this long is closed")
        .number("--max-header-kib", "N", byteCount(server.maxHeaderBytes, 1024), {1, 1024, "KiB"},
                "request headers beyond this get 431")
        .number("--max-target-kib", "N", byteCount(server.maxTargetBytes, 1024), {1, 1024, "KiB"},
                "request targets beyond this get 414")
        .number("--max-body-kib", "N", byteCount(server.maxBodyBytes, 1024), {0, 1024, "KiB"},
                "a body on GET or HEAD up to this is read and dropped; a longer one gets 413")
        .number("--send-timeout", "SECONDS", wholeSeconds(server.sendTimeout), {1, 3600, "seconds"},
                "an answer the client has not taken within this is dropped with its connection")
        .number("--render-wait", "SECONDS", wholeSeconds(server.renderWaitLimit), {1, 3600, "seconds"},
                "a chart that waited this long for a thread to draw it is answered 503 busy, with Retry-After");
    return table;
}

// One printf-style line into the log.
template <typename... Values>
void say(const RequestLogger &logger, const char *format, Values... values)
{
    // snprintf with no buffer returns the length the text needs, and one byte is added for the
    // terminator that snprintf always writes; pop_back then drops it. With "%d" and 42: length 2,
    // a string of 3, then 2.
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, values...)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.pop_back();
    logger(text);
}

// Runs on the signal thread, never in the handler.
std::function<void()> reopenOnHangUp(LogFile *logFile, const RequestLogger &logger)
{
    // The logger is captured by copy. The raw LogFile pointer stays valid because runServeCommand
    // keeps the file alive until serving has ended.
    return [logFile, logger] {
        // Without --log there is nothing to reopen. serve still passes this callback, so SIGHUP is
        // caught and logged instead of taking its default action of ending the process.
        if (!logFile) {
            logger("sitegauge-graphd: SIGHUP: no --log file to reopen; serving on");
            return;
        }
        // An empty problem means the reopen worked.
        const std::string problem = logFile->reopen();
        logger(problem.empty() ? "sitegauge-graphd: SIGHUP: reopened the log " + logFile->path()
                               : "sitegauge-graphd: SIGHUP: " + problem + "; logging on to the old file");
    };
}

// The start-up lines: where, with how many threads and connections, and how
// the store was opened (a folder the service cannot write means immutable).
void announce(const RequestLogger &logger, const ServeSettings &settings, GraphService &service,
              const GraphHttpServer &server, int port)
{
    const ServiceSettings &serviceSettings = settings.service;
    const ServerSettings &serverSettings = settings.server;
    say(logger,
        "sitegauge-graphd: serving %s on http://%s/ (%d network threads, %d drawing for %s, %u connections, "
        "%zu MiB cache)",
        serviceSettings.storePath.c_str(), listenAddressText(serverSettings.host, port).c_str(),
        server.networkThreads(), server.renderThreads(), readCpuBudget().describe().c_str(), server.connectionLimit(),
        serviceSettings.cacheBytes >> 20);
    // The server may grant fewer connections than asked when the open-file limit cannot be raised
    // far enough; both numbers are logged then.
    if (server.connectionLimit() < serverSettings.connectionLimit)
        say(logger, "sitegauge-graphd: the open-file limit allows %u connections, not %u", server.connectionLimit(),
            serverSettings.connectionLimit);
    // The store state decides which of the two lines is written, immutable or read-only.
    if (service.storeState().immutable)
        say(logger,
            "sitegauge-graphd: %s opened immutable: SQLite's WAL files cannot be made beside "
            "it, so changes made in place are not seen (a file moved in is)",
            serviceSettings.storePath.c_str());
    else
        say(logger, "sitegauge-graphd: %s opened read-only", serviceSettings.storePath.c_str());
}

// Serves until a stop signal or a failure; the exit status.
int serveUntilStopped(ServeSettings &settings, LogQueue &logQueue, LogFile *logFile)
{
    // The logger captures the queue by reference. The queue belongs to runServeCommand and so
    // outlives everything built here.
    const RequestLogger logger = [&logQueue](const std::string &line) { logQueue.add(line); };
    // Set before the service is constructed, so that its notices reach the same log.
    settings.service.notice = logger;
    try {
        GraphService service(settings.service);
        // The health callbacks go into a copy, which leaves settings.server untouched for the
        // failure message.
        ServerSettings withHealth = settings.server;
        // The service and the queue are both made before the server and destroyed after it, so
        // these by-reference captures outlive every call the server can make.
        withHealth.storeProblem = [&service] { return service.storeProblem(); };
        withHealth.logLineCounts = [&logQueue] {
            const LogQueue::Counts counts = logQueue.counts();
            return LogLineCounts{counts.dropped, counts.failed, counts.collapsed};
        };
        GraphHttpServer server(service, withHealth, logger);
        // The returned port is the one actually bound, which matters when port 0 asked for a free
        // one.
        const int port = server.start();
        // Made after the server and so destroyed before it: the stop callback can never reach a
        // destroyed server. Until this line, SIGINT and SIGTERM keep their previous handlers.
        ShutdownSignals signals([&server](int) { server.stop(); }, reopenOnHangUp(logFile, logger));
        announce(logger, settings, service, server, port);
        // Blocks until stop() is called from the signal thread or serving fails.
        const bool ok = server.run();
        // A received signal takes precedence over run()'s result: a stop that was asked for exits
        // 0 even when run() reported failure.
        if (const int signal = signals.received()) {
            say(logger, "sitegauge-graphd: stopped by %s", signal == SIGINT ? "SIGINT" : "SIGTERM");
            return 0;
        }
        if (!ok) {
            say(logger, "sitegauge-graphd: serving on %s failed",
                listenAddressText(settings.server.host, port).c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception &error) {
        // Store, listen and every other failure: one line naming the reason.
        say(logger, "sitegauge-graphd serve: %s", error.what());
        return 1;
    }
}

} // namespace

int runServeCommand(const std::vector<std::string> &args)
{
    ServeSettings settings;
    const OptionTable table = serveOptionTable(settings);
    // A value means parsing ended the command, for help or a usage error, and that value is the
    // exit status; no value means go on and serve.
    if (const auto status = table.parseOrExit(args, std::cout, std::cerr, kServeAbout, kServeEpilogue))
        return *status;

    keepChartBuffersInHeap();
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Stays empty without --log; serveUntilStopped then gets a null pointer.
    std::unique_ptr<LogFile> logFile;
    try {
        // A log file that cannot be opened ends the command with 1 before anything is served.
        if (!settings.logPath.empty())
            logFile = std::make_unique<LogFile>(settings.logPath);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sitegauge-graphd serve: %s", error.what());
        return 1;
    }
    // Lines go to a queue that one thread writes to stderr (the --log file
    // is dup2'd onto it): a log nobody takes never holds up an answer.
    LogQueue logQueue(LogQueue::Settings{});
    // The log file and the queue both live until serving has ended, as the logger and the SIGHUP
    // callback point at them.
    return serveUntilStopped(settings, logQueue, logFile.get());
}

} // namespace graphd
