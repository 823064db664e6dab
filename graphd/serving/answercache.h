#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace graphd {

// A rendered answer as the cache keeps it.
struct CachedAnswer
{
    std::string body;
    std::string gzipBody; // the body gzip-coded, made once when the content type is worth it; else empty
    std::string contentType = "image/png";
    int lastDay = 0; // the store's newest day in the snapshot drawn from
    // When that snapshot's content last changed (Unix seconds): its Last-Modified.
    std::int64_t lastModified = 0;
    std::string etag; // quoted; empty for pictures of problems, which are not cached downstream
};

struct CacheCounters
{
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t insertions = 0;
    std::uint64_t evictions = 0;
    std::uint64_t invalidations = 0; // times the whole cache was dropped for a store change
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::size_t budget = 0;
};

// Least-recently-used answers within a byte budget, shared by all workers.
// Each entry belongs to a store generation; when the generation moves on,
// every older entry is dropped at once.
class AnswerCache
{
public:
    explicit AnswerCache(std::size_t byteBudget);

    // `counted` false: a second look for the same request, not a hit or a miss of its own.
    std::shared_ptr<const CachedAnswer> find(const std::string &key, std::uint64_t generation, bool counted = true);
    // Ignored when the answer belongs to an older generation than the cache
    // has seen, or is larger than the whole budget.
    void insert(const std::string &key, std::uint64_t generation, std::shared_ptr<const CachedAnswer> answer);

    CacheCounters counters() const;

private:
    struct Entry
    {
        std::string key;
        std::shared_ptr<const CachedAnswer> answer;
        std::size_t bytes;
    };
    void moveToGeneration(std::uint64_t generation);
    void evictUntilWithin(std::size_t budget);
    static std::size_t costOf(const std::string &key, const CachedAnswer &answer);

    mutable std::mutex m_mutex;
    std::list<Entry> m_recency; // front: most recently used
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::uint64_t m_generation = 0;
    CacheCounters m_counters;
};

} // namespace graphd
