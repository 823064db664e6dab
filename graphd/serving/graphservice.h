#pragma once

#include "answercache.h"
#include "graphrequest.h"
#include "inflightrenders.h"
#include "storechangewatcher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace graphd {

struct ServiceSettings
{
    std::string storePath;
    std::size_t cacheBytes = 64u << 20;
    // Told once when the store becomes unreadable and once when it is read again.
    std::function<void(const std::string &line)> notice{};
};

// One answer to a /graph request, whatever the transport.
struct GraphAnswer
{
    // Shared: drawn once for this and other identical requests at the same time.
    enum class Source { Rendered, Cache, Shared, Problem };
    int status = 200;
    Source source = Source::Rendered;
    std::shared_ptr<const CachedAnswer> content; // the body, always present
    std::string problem;                         // the words in the picture when status is not 200
    std::string detail;                          // for the service's log only: may name files, never sent
};

// What can be told about a request without drawing anything: its problem,
// or its cache key and validators, and the chart itself when the cache has it.
struct GraphLookup
{
    GraphQueryResult parsed;
    std::string key; // canonicalRequestKey(), empty for a problem
    StoreState store;
    std::string etag;                           // what the chart's ETag is, drawn or not
    std::shared_ptr<const CachedAnswer> cached; // the chart, when the cache holds it
    std::string detail;                         // why the store could not be read, for the log only

    const GraphRequest *request() const { return std::get_if<GraphRequest>(&parsed); }
};

// "\"...\"": the same request on the same content gives the same tag on any replica.
std::string chartEtag(const std::string &canonicalKey, std::uint64_t contentVersion);

struct RenderCounters
{
    std::uint64_t charts = 0;
    std::uint64_t shared = 0; // answers that waited for another request's drawing
    std::uint64_t problems = 0;
};

// The request path of the service: parse, look in the cache, read the store,
// draw, encode. Each answer's tag, newest day and body come from one
// snapshot of the store. Thread-safe; each calling thread gets its own read connection,
// reopened when the store file has been replaced.
class GraphService
{
public:
    // Throws StoreError when the store cannot be opened.
    explicit GraphService(ServiceSettings settings);

    // `query` is the part of the request target after '?'. Cheap: parses,
    // asks the watcher and the cache, never draws.
    GraphLookup lookUp(std::string_view query);
    // Draws what the lookup did not find.
    GraphAnswer answer(const GraphLookup &lookup);
    GraphAnswer answer(std::string_view query) { return answer(lookUp(query)); }
    // A problem told in the format asked for (a picture by default), for
    // errors found outside answer() too.
    GraphAnswer problemAnswer(int status, const std::string &message, int width = kProblemWidth,
                              int height = kProblemHeight, AnswerFormat format = AnswerFormat::Png);

    CacheCounters cacheCounters() const { return m_cache.counters(); }
    RenderCounters renderCounters() const;
    const std::string &storePath() const { return m_settings.storePath; }
    StoreState storeState() { return m_watcher.current(); }
    // Why the store cannot be read now, for /healthz; nullopt when it can.
    // A change either way is told to ServiceSettings::notice once.
    std::optional<std::string> storeProblem();

    // For tests, set before the first request: called while a chart is
    // drawn, after its snapshot of the store is open and its content version
    // read, before its data is read.
    void setAfterSnapshotOpened(std::function<void()> hook) { m_afterSnapshotOpened = std::move(hook); }

private:
    struct ThreadStore;
    std::shared_ptr<const CachedAnswer> render(const GraphRequest &request, const GraphLookup &lookup);
    ThreadStore &storeForThisThread(const StoreState &state);
    void forgetStoreForThisThread();

    ServiceSettings m_settings;
    StoreChangeWatcher m_watcher;
    AnswerCache m_cache;
    InFlightRenders m_inFlight;
    std::atomic<std::uint64_t> m_charts{0};
    std::atomic<std::uint64_t> m_shared{0};
    std::atomic<std::uint64_t> m_problems{0};
    std::function<void()> m_afterSnapshotOpened;
    std::mutex m_healthMutex;
    bool m_storeUnreadable = false;
};

} // namespace graphd
