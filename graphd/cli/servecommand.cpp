#include "servecommand.h"

#include "allocatortuning.h"
#include "commandline.h"
#include "graphhttpserver.h"
#include "graphservice.h"
#include "shutdownsignals.h"
#include "store.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <cerrno>
#include <unistd.h>
#include <optional>
#include <thread>

namespace graphd {

namespace {

const char kServeUsage[] =
    "Usage: sitegauge-graphd serve --db PATH [--listen HOST:PORT] [--cache-mb N] [--max-age SECONDS]\n"
    "                              [LIMITS...]\n"
    "\n"
    "Answers graph requests (GET /graph?w=W&h=H&r=N{m|y}&y=r&u=DOMAIN...) with PNG charts\n"
    "drawn from the store at PATH, and serves a page about Sitegauge at /.\n"
    "\n"
    "  --db PATH              the store to read (made by 'sample' or 'import'); one the service\n"
    "                         may only read is served too\n"
    "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8808; port 0 picks a free one)\n"
    "  --cache-mb N           memory for cached answers in MiB, 0 to 65536 (default 64; 0 turns it off)\n"
    "  --max-age SECONDS      how long HTTP caches may keep a chart: until the next import is\n"
    "                         expected (default 3600)\n"
    "  --help                 show this text\n"
    "\n"
    "Limits:\n"
    "  --threads N            network threads (default and at most: the core count)\n"
    "  --render-threads N     threads that draw (default and at most: the core count)\n"
    "  --max-connections N    connections open at once (default 16384); the open-file limit\n"
    "                         is raised to fit\n"
    "  --head-timeout SECONDS the whole request head must arrive within this (default 10)\n"
    "  --idle-timeout SECONDS a connection silent this long is closed (default 5)\n"
    "  --max-header-kib N     request headers beyond this get 431 (default 16)\n"
    "  --max-target-kib N     request targets beyond this get 414 (default 8)\n"
    "  --render-wait SECONDS  a chart that waited this long for a thread to draw it is answered\n"
    "                         503 busy, with Retry-After (default 10)\n"
    "\n"
    "Stops on SIGINT or SIGTERM within a moment, whatever the clients do. Writes one line per\n"
    "request on stderr, control bytes escaped: METHOD TARGET STATUS BYTES bytes MILLISECONDS ms\n";

struct ServeOptions
{
    std::string storePath;
    ListenAddress listen{"127.0.0.1", 8808};
    int cacheMiB = 64;
    int maxAgeSeconds = 3600;
    int threads = 0;
    int renderThreads = 0;
    int maxConnections = 16384;
    int headTimeoutSeconds = 10;
    int idleTimeoutSeconds = 5;
    int maxHeaderKiB = 16;
    int maxTargetKiB = 8;
    int renderWaitSeconds = 10;
};

// The options that take a whole number, with their ranges.
struct NumberOption
{
    const char *name;
    int minimum;
    int maximum;
    int ServeOptions::*field;
    const char *unit; // what the number counts, for the error
};

constexpr NumberOption kNumberOptions[] = {
    {"--cache-mb", 0, 65536, &ServeOptions::cacheMiB, "MiB"},
    {"--max-age", 0, 31'536'000, &ServeOptions::maxAgeSeconds, "seconds"},
    {"--threads", 1, 1024, &ServeOptions::threads, "threads"},
    {"--render-threads", 1, 1024, &ServeOptions::renderThreads, "threads"},
    {"--max-connections", 1, 1'000'000, &ServeOptions::maxConnections, "connections"},
    {"--head-timeout", 1, 3600, &ServeOptions::headTimeoutSeconds, "seconds"},
    {"--idle-timeout", 1, 3600, &ServeOptions::idleTimeoutSeconds, "seconds"},
    {"--max-header-kib", 1, 1024, &ServeOptions::maxHeaderKiB, "KiB"},
    {"--max-target-kib", 1, 1024, &ServeOptions::maxTargetKiB, "KiB"},
    {"--render-wait", 1, 3600, &ServeOptions::renderWaitSeconds, "seconds"},
};

} // namespace

bool parseListenAddress(const std::string &text, ListenAddress &address)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']')
            return false;
        host = host.substr(1, host.size() - 2);
    }
    const auto port = parseWholeNumber(std::string_view(text).substr(colon + 1), 0, 65535);
    if (host.empty() || !port)
        return false;
    address.host = host;
    address.port = *port;
    return true;
}

namespace {

const NumberOption *takeNumberOption(CommandLine &line, std::string &value)
{
    for (const NumberOption &option : kNumberOptions)
        if (line.takeOption(option.name, value))
            return &option;
    return nullptr;
}

} // namespace

int runServeCommand(const std::vector<std::string> &args)
{
    ServeOptions options;
    CommandLine line(args);
    std::string value;
    const auto usage = [](std::string_view reason) { return usageError(std::cerr, "serve", reason); };
    while (!line.atEnd()) {
        if (line.takeFlag("--help") || line.takeFlag("-h")) {
            std::cout << kServeUsage << std::flush;
            return 0;
        }
        if (line.takeOption("--db", value)) {
            if (value.empty())
                return usage("--db needs the path of a store");
            options.storePath = value;
        } else if (line.takeOption("--listen", value)) {
            if (!parseListenAddress(value, options.listen))
                return usage("--listen needs HOST:PORT, such as 127.0.0.1:8808");
        } else if (const NumberOption *number = takeNumberOption(line, value)) {
            const auto parsed = parseWholeNumber(value, number->minimum, number->maximum);
            if (!parsed)
                return usage(std::string(number->name) + " needs a number of " + number->unit + " from "
                             + std::to_string(number->minimum) + " to " + std::to_string(number->maximum));
            options.*(number->field) = *parsed;
        } else if (!line.error().empty()) {
            return usage(line.error());
        } else {
            return usage("unknown argument '" + line.peek() + "'");
        }
    }
    if (options.storePath.empty())
        return usage("--db PATH is required");

    keepChartBuffersInHeap();
    // A client that goes away mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    ServiceSettings serviceSettings;
    serviceSettings.storePath = options.storePath;
    serviceSettings.cacheBytes = static_cast<std::size_t>(options.cacheMiB) << 20;

    ServerSettings serverSettings;
    serverSettings.host = options.listen.host;
    serverSettings.port = options.listen.port;
    serverSettings.threads = options.threads;
    serverSettings.renderThreads = options.renderThreads;
    serverSettings.connectionLimit = static_cast<unsigned>(options.maxConnections);
    serverSettings.headTimeout = std::chrono::seconds(options.headTimeoutSeconds);
    serverSettings.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);
    serverSettings.maxHeaderBytes = static_cast<std::size_t>(options.maxHeaderKiB) * 1024;
    serverSettings.maxTargetBytes = static_cast<std::size_t>(options.maxTargetKiB) * 1024;
    serverSettings.renderWaitLimit = std::chrono::seconds(options.renderWaitSeconds);
    serverSettings.maxAgeSeconds = options.maxAgeSeconds;

    // One write(2) per line and no lock: the kernel keeps each line whole
    // (pipes up to PIPE_BUF, files always), and under load a lock around
    // the log became the slowest part of answering from the cache.
    const RequestLogger logger = [](const std::string &line) {
        const std::string whole = line + "\n";
        std::size_t written = 0;
        while (written < whole.size()) {
            const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            written += static_cast<std::size_t>(n);
        }
    };

    try {
        GraphService service(serviceSettings);
        GraphHttpServer server(service, serverSettings, logger);
        const int port = server.bind();
        ShutdownSignals signals([&server](int) { server.stop(); });
        const std::string &host = options.listen.host;
        const std::string urlHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::fprintf(stderr,
                     "sitegauge-graphd: serving %s on http://%s:%d/ (%d network threads, %d drawing, %u connections, "
                     "%d MiB cache)\n",
                     options.storePath.c_str(), urlHost.c_str(), port, server.networkThreads(),
                     server.renderThreads(), server.connectionLimit(), options.cacheMiB);
        if (server.connectionLimit() < serverSettings.connectionLimit)
            std::fprintf(stderr, "sitegauge-graphd: the open-file limit allows %u connections, not %u\n",
                         server.connectionLimit(), serverSettings.connectionLimit);
        // How the store was opened: a folder the service cannot write means immutable.
        if (service.storeState().immutable)
            std::fprintf(stderr, "sitegauge-graphd: %s opened immutable: SQLite's WAL files cannot be made beside "
                                 "it, so changes made in place are not seen (a file moved in is)\n",
                         options.storePath.c_str());
        else
            std::fprintf(stderr, "sitegauge-graphd: %s opened read-only\n", options.storePath.c_str());
        std::fflush(stderr);
        const bool ok = server.run();
        if (const int signal = signals.received()) {
            std::fprintf(stderr, "sitegauge-graphd: stopped by %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
            return 0;
        }
        if (!ok) {
            std::fprintf(stderr, "sitegauge-graphd: serving on %s:%d failed\n", options.listen.host.c_str(), port);
            return 1;
        }
        return 0;
    } catch (const std::exception &error) {
        // Store, listen and every other failure: one line naming the reason.
        std::fprintf(stderr, "sitegauge-graphd serve: %s\n", error.what());
        return 1;
    }
}

} // namespace graphd
