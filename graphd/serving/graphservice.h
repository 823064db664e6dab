#pragma once

#include "answercache.h"
#include "graphrequest.h"
#include "inflightrenders.h"
#include "renderslots.h"
#include "storechangewatcher.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace graphd {

class Store;

struct ServiceSettings
{
    std::string storePath;
    std::size_t cacheBytes = 64u << 20;
    // Charts drawn at once. More would only share the same cores and add
    // the memory of more pictures in flight.
    int renderSlots = 2;
};

// One answer to a /graph request, whatever the transport.
struct GraphAnswer
{
    // Shared: drawn once for this and other identical requests at the same time.
    enum class Source { Rendered, Cache, Shared, Problem };
    int status = 200;
    Source source = Source::Rendered;
    std::shared_ptr<const CachedAnswer> content; // the PNG, always present
    std::string problem;                          // the words in the picture when status is not 200
};

struct RenderCounters
{
    std::uint64_t charts = 0;
    std::uint64_t shared = 0;   // answers that waited for another request's drawing
    std::uint64_t problems = 0;
};

// The request path of the service: parse, look in the cache, read the store,
// draw, encode. Thread-safe; each calling thread gets its own read connection.
class GraphService
{
public:
    // Throws StoreError when the store cannot be opened.
    explicit GraphService(ServiceSettings settings);

    // `query` is the part of the request target after '?'.
    GraphAnswer answer(std::string_view query);
    // A picture that states a problem, for errors found outside answer().
    GraphAnswer problemAnswer(int status, const std::string &message, int width = kProblemWidth,
                              int height = kProblemHeight);

    CacheCounters cacheCounters() const { return m_cache.counters(); }
    RenderCounters renderCounters() const;
    const std::string &storePath() const { return m_settings.storePath; }

private:
    std::shared_ptr<const CachedAnswer> render(const GraphRequest &request, const std::string &key,
                                               std::uint64_t generation);
    Store &storeForThisThread();
    void forgetStoreForThisThread();

    ServiceSettings m_settings;
    StoreChangeWatcher m_watcher;
    AnswerCache m_cache;
    RenderSlots m_renderSlots;
    InFlightRenders m_inFlight;
    std::atomic<std::uint64_t> m_charts{0};
    std::atomic<std::uint64_t> m_shared{0};
    std::atomic<std::uint64_t> m_problems{0};
};

} // namespace graphd
