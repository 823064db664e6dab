#include "graphservice.h"

#include "answerbodies.h"
#include "chartdata.h"
#include "contentcoding.h"
#include "day.h"
#include "fnv1a.h"
#include "pngencoder.h"
#include "storereader.h"
#include "storetransaction.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_map>

namespace graphd {

struct GraphService::ThreadStore
{
    StoreReader store;
    FileIdentity file;
    std::uint64_t fileEpoch = 0;
    std::int64_t dataVersion = -1;
    std::uint64_t contentVersion = 0;
    std::optional<std::int64_t> contentChangedAt;
};

namespace {

// Read connections of the calling thread, one per store file.
template <typename ThreadStore>
std::unordered_map<std::string, ThreadStore> &threadStores()
{
    thread_local std::unordered_map<std::string, ThreadStore> stores;
    return stores;
}

// Part of every tag, and changed whenever the drawing changes: the same
// request on the same content then gets a new tag, so no cache keeps an
// older picture under a tag that now names other bytes. Raise it by one with
// every change to what a chart looks like.
constexpr int kDrawingEdition = 5;

// What a client is told when the store cannot be read: the reason, which
// names the server's files, goes to the log only.
const std::string kStoreUnreadable = "the chart's data cannot be read from the store right now";

} // namespace

std::string chartEtag(const std::string &canonicalKey, std::uint64_t contentVersion)
{
    char tag[40];
    std::snprintf(tag, sizeof tag, "\"%016llx-%016llx\"",
                  static_cast<unsigned long long>(
                      fnv1a(canonicalKey, fnv1a("drawing " + std::to_string(kDrawingEdition) + "\n"))),
                  static_cast<unsigned long long>(contentVersion));
    return tag;
}

GraphService::GraphService(ServiceSettings settings)
    : m_settings(std::move(settings)), m_watcher(m_settings.storePath), m_cache(m_settings.cacheBytes)
{}

GraphLookup GraphService::lookUp(std::string_view query)
{
    GraphLookup lookup{parseGraphQuery(query), {}, {}, {}, {}, {}};
    const GraphRequest *request = lookup.request();
    if (!request)
        return lookup;
    try {
        lookup.store = m_watcher.current();
    } catch (const StoreError &error) {
        lookup.parsed = RequestProblem{500, kStoreUnreadable, request->width, request->height, request->format};
        lookup.detail = error.what();
        return lookup;
    }
    if (lookup.store.changedInPlace) {
        lookup.parsed = RequestProblem{500, kStoreUnreadable, request->width, request->height, request->format};
        lookup.detail = m_settings.storePath + ": " + *lookup.store.changedInPlace;
        return lookup;
    }
    lookup.key = canonicalRequestKey(*request);
    lookup.etag = chartEtag(lookup.key, lookup.store.contentVersion);
    lookup.cached = m_cache.find(lookup.key, lookup.store.generation);
    return lookup;
}

GraphAnswer GraphService::answer(const GraphLookup &lookup)
{
    if (const auto *problem = std::get_if<RequestProblem>(&lookup.parsed)) {
        GraphAnswer answer =
            problemAnswer(problem->status, problem->message, problem->width, problem->height, problem->format);
        answer.detail = lookup.detail;
        return answer;
    }
    const GraphRequest &request = std::get<GraphRequest>(lookup.parsed);
    if (lookup.cached) {
        GraphAnswer answer;
        answer.source = GraphAnswer::Source::Cache;
        answer.content = lookup.cached;
        return answer;
    }
    try {
        // Generation in the key: a request after a store change never joins
        // a drawing of the old data.
        // The lookup may have missed while an identical drawing was still
        // under way and is done now: look again, inside the in-flight
        // registry, so that the chart is drawn once only.
        bool joined = false;
        bool cachedMeanwhile = false;
        GraphAnswer answer;
        answer.content = m_inFlight.run(
            std::to_string(lookup.store.generation) + "|" + lookup.key,
            [&] {
                if (auto cached = m_cache.find(lookup.key, lookup.store.generation, false)) {
                    cachedMeanwhile = true;
                    return cached;
                }
                return render(request, lookup);
            },
            joined);
        if (joined) {
            answer.source = GraphAnswer::Source::Shared;
            ++m_shared;
        } else if (cachedMeanwhile) {
            answer.source = GraphAnswer::Source::Cache;
        }
        return answer;
    } catch (const ChartRangeError &error) {
        return problemAnswer(400, error.what(), request.width, request.height, request.format);
    } catch (const StoreError &error) {
        forgetStoreForThisThread();
        GraphAnswer answer = problemAnswer(500, kStoreUnreadable, request.width, request.height, request.format);
        answer.detail = error.what();
        return answer;
    } catch (const PngEncodeError &error) {
        return problemAnswer(500, error.what(), request.width, request.height, request.format);
    } catch (const std::bad_alloc &) {
        return problemAnswer(500, "out of memory while drawing the graph", kProblemWidth, kProblemHeight,
                             request.format);
    }
}

std::shared_ptr<const CachedAnswer> GraphService::render(const GraphRequest &request, const GraphLookup &lookup)
{
    ThreadStore &thread = storeForThisThread(lookup.store);
    ChartData data;
    {
        // One snapshot for the tag, the newest day and the body: the first
        // read of the transaction fixes it, and an import that commits
        // meanwhile is seen by none of them. The tag names the content this
        // connection reads, which may be a commit newer than the watcher's look.
        StoreTransaction snapshot(thread.store, StoreTransaction::Kind::Read);
        const std::int64_t version = thread.store.dataVersion();
        if (version != thread.dataVersion) {
            thread.contentVersion = thread.store.contentVersion();
            thread.contentChangedAt = thread.store.contentChangedAt();
            thread.dataVersion = version;
        }
        if (m_afterSnapshotOpened)
            m_afterSnapshotOpened();
        data = readChartData(thread.store, request);
        snapshot.commit();
    }
    // Pages read from a file copied over in place may be the old file's
    // (cached) and the new one's, mixed: such a chart is never sent.
    if (!m_watcher.vouchesFor(fileSignatureOf(m_settings.storePath, thread.store)))
        throw StoreError(m_settings.storePath + ": " + m_watcher.current().changedInPlace.value_or("changed in place"));
    auto content = std::make_shared<CachedAnswer>();
    content->lastDay = request.fixedRange() ? data.newestDay.value_or(todayUtc()) : data.lastDay;
    content->etag = chartEtag(lookup.key, thread.contentVersion);
    content->lastModified = lastModifiedOf(thread.contentChangedAt, data.newestDay).value_or(0);
    encodeChart(*content, data, request);
    if (isCompressible(content->contentType))
        content->gzipBody = gzipCompressed(content->body); // once, for every client that takes gzip
    ++m_charts;
    m_cache.insert(lookup.key, lookup.store.generation, content);
    return content;
}

GraphAnswer GraphService::problemAnswer(int status, const std::string &message, int width, int height,
                                        AnswerFormat format)
{
    GraphAnswer answer;
    answer.status = status;
    answer.source = GraphAnswer::Source::Problem;
    answer.problem = message;
    width = std::clamp(width, kMinWidth, kMaxWidth);
    height = std::clamp(height, kMinHeight, kMaxHeight);
    answer.content = std::make_shared<CachedAnswer>(problemBody(format, status, message, width, height));
    ++m_problems;
    return answer;
}

std::optional<std::string> GraphService::storeProblem()
{
    std::optional<std::string> problem = m_watcher.problem();
    std::lock_guard lock(m_healthMutex);
    if (problem.has_value() != m_storeUnreadable) {
        m_storeUnreadable = problem.has_value();
        if (m_settings.notice)
            m_settings.notice(problem ? "sitegauge-graphd: " + m_settings.storePath + " cannot be read: " + *problem
                                      : "sitegauge-graphd: " + m_settings.storePath + " is read again");
    }
    return problem;
}

RenderCounters GraphService::renderCounters() const
{
    return {m_charts.load(), m_shared.load(), m_problems.load()};
}

GraphService::ThreadStore &GraphService::storeForThisThread(const StoreState &state)
{
    auto &stores = threadStores<ThreadStore>();
    auto found = stores.find(m_settings.storePath);
    // Replaced by rename: this thread's next chart comes from the new file only.
    // Its bytes changed (a checkpoint, or a copy caught since): no page cached before is read.
    if (found != stores.end() && (found->second.file != state.file || found->second.fileEpoch < state.fileEpoch)) {
        stores.erase(found);
        found = stores.end();
    }
    if (found == stores.end()) {
        const FileIdentity file = fileIdentityOf(m_settings.storePath);
        found = stores
                    .emplace(m_settings.storePath, ThreadStore{StoreReader::open(m_settings.storePath), file,
                                                               state.fileEpoch, -1, 0, std::nullopt})
                    .first;
    }
    return found->second;
}

void GraphService::forgetStoreForThisThread()
{
    threadStores<ThreadStore>().erase(m_settings.storePath);
}

} // namespace graphd
