#include "servecommand.h"

#include "allocatortuning.h"
#include "commandline.h"
#include "graphhttpserver.h"
#include "graphservice.h"
#include "shutdownsignals.h"
#include "store.h"
#include "text.h"

#include <algorithm>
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
    "Usage: sitegauge-graphd serve --db PATH [--listen HOST:PORT] [--threads N] [--cache-mb N]\n"
    "\n"
    "Answers graph requests (GET /graph?w=W&h=H&r=N{m|y}&y=r&u=DOMAIN...) with PNG charts\n"
    "drawn from the store at PATH, and serves a page about Sitegauge at /.\n"
    "\n"
    "  --db PATH           the store to read (made by 'sample' or 'import')\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8808; port 0 picks a free one)\n"
    "  --threads N         connection workers, 1 to 1024 (default 72; each kept-alive\n"
    "                      connection holds one)\n"
    "  --cache-mb N        memory for cached answers in MiB, 0 to 65536 (default 64; 0 turns it off)\n"
    "  --help              show this text\n"
    "\n"
    "Stops cleanly on SIGINT or SIGTERM. Writes one line per request on stderr:\n"
    "METHOD TARGET STATUS BYTES bytes MILLISECONDS ms\n";

struct ServeOptions
{
    std::string storePath;
    ListenAddress listen{"127.0.0.1", 8808};
    int threads = 72;
    int cacheMiB = 64;
};

} // namespace

bool parseListenAddress(const std::string &text, ListenAddress &address)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = parseWholeNumber(std::string_view(text).substr(colon + 1), 0, 65535);
    if (host.empty() || !port)
        return false;
    address.host = host;
    address.port = *port;
    return true;
}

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
        } else if (line.takeOption("--threads", value)) {
            const auto threads = parseWholeNumber(value, 1, 1024);
            if (!threads)
                return usage("--threads needs a number from 1 to 1024");
            options.threads = *threads;
        } else if (line.takeOption("--cache-mb", value)) {
            const auto mib = parseWholeNumber(value, 0, 65536);
            if (!mib)
                return usage("--cache-mb needs a number of MiB from 0 to 65536");
            options.cacheMiB = *mib;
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
    serviceSettings.renderSlots = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));

    ServerSettings serverSettings;
    serverSettings.host = options.listen.host;
    serverSettings.port = options.listen.port;
    serverSettings.threads = options.threads;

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
        std::fprintf(stderr, "sitegauge-graphd: serving %s on http://%s:%d/ (%d workers, %d MiB cache)\n",
                     options.storePath.c_str(), options.listen.host.c_str(), port, options.threads, options.cacheMiB);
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
