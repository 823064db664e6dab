#include "graphservice.h"

#include "chartdata.h"
#include "chartpainter.h"
#include "pngencoder.h"
#include "store.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace graphd {

namespace {

// Read connections of the calling thread, one per store file.
std::unordered_map<std::string, Store> &threadStores()
{
    thread_local std::unordered_map<std::string, Store> stores;
    return stores;
}

} // namespace

GraphService::GraphService(ServiceSettings settings)
    : m_settings(std::move(settings))
    , m_watcher(m_settings.storePath)
    , m_cache(m_settings.cacheBytes)
    , m_renderSlots(m_settings.renderSlots)
{
}

GraphAnswer GraphService::answer(std::string_view query)
{
    GraphQueryResult parsed = parseGraphQuery(query);
    if (const auto *problem = std::get_if<RequestProblem>(&parsed))
        return problemAnswer(problem->status, problem->message, problem->width, problem->height);
    const GraphRequest &request = std::get<GraphRequest>(parsed);

    try {
        const std::uint64_t generation = m_watcher.generation();
        const std::string key = canonicalRequestKey(request);
        if (auto cached = m_cache.find(key, generation)) {
            GraphAnswer answer;
            answer.source = GraphAnswer::Source::Cache;
            answer.content = std::move(cached);
            return answer;
        }
        // Generation in the key: a request after a store change never joins
        // a drawing of the old data.
        bool joined = false;
        GraphAnswer answer;
        answer.content = m_inFlight.run(
            std::to_string(generation) + "|" + key, [&] { return render(request, key, generation); }, joined);
        if (joined) {
            answer.source = GraphAnswer::Source::Shared;
            ++m_shared;
        }
        return answer;
    } catch (const StoreError &error) {
        forgetStoreForThisThread();
        return problemAnswer(500, error.what(), request.width, request.height);
    } catch (const PngEncodeError &error) {
        return problemAnswer(500, error.what(), request.width, request.height);
    } catch (const std::bad_alloc &) {
        return problemAnswer(500, "out of memory while drawing the graph");
    }
}

std::shared_ptr<const CachedAnswer> GraphService::render(const GraphRequest &request, const std::string &key,
                                                         std::uint64_t generation)
{
    ChartData data = loadChartData(storeForThisThread(), request);
    auto content = std::make_shared<CachedAnswer>();
    content->lastDay = data.lastDay;
    {
        RenderSlots::Held slot(m_renderSlots);
        content->png = encodePng(drawChart(data, request.width, request.height));
    }
    ++m_charts;
    m_cache.insert(key, generation, content);
    return content;
}

GraphAnswer GraphService::problemAnswer(int status, const std::string &message, int width, int height)
{
    GraphAnswer answer;
    answer.status = status;
    answer.source = GraphAnswer::Source::Problem;
    answer.problem = message;
    width = std::clamp(width, kMinWidth, kMaxWidth);
    height = std::clamp(height, kMinHeight, kMaxHeight);
    auto content = std::make_shared<CachedAnswer>();
    {
        RenderSlots::Held slot(m_renderSlots);
        content->png = encodePng(drawProblem(message, width, height));
    }
    answer.content = std::move(content);
    ++m_problems;
    return answer;
}

RenderCounters GraphService::renderCounters() const
{
    return {m_charts.load(), m_shared.load(), m_problems.load()};
}

Store &GraphService::storeForThisThread()
{
    auto &stores = threadStores();
    auto found = stores.find(m_settings.storePath);
    if (found == stores.end())
        found = stores.emplace(m_settings.storePath, Store::openForReading(m_settings.storePath)).first;
    return found->second;
}

void GraphService::forgetStoreForThisThread()
{
    threadStores().erase(m_settings.storePath);
}

} // namespace graphd
