/*
 * Keeps rendered answers within a byte budget, using a recency list plus a hash index of iterators
 * into it, all under one mutex. Every find and insert first moves to the caller's store
 * generation, and a newer generation drops every entry. An insert then evicts from the least
 * recently used end until the new entry fits.
 */
#include "answercache.h"

namespace graphd {

AnswerCache::AnswerCache(std::size_t byteBudget)
{
    m_counters.budget = byteBudget;
}

// For example, a 10,000-byte body with a 3,000-byte gzip copy and a 40-byte key costs
// 10000+3000+80+128 = 13,208 bytes.
std::size_t AnswerCache::costOf(const std::string &key, const CachedAnswer &answer)
{
    // The body dominates; the rest is a fair estimate of the bookkeeping.
    return answer.body.size() + answer.gzipBody.size() + 2 * key.size() + 128;
}

std::shared_ptr<const CachedAnswer> AnswerCache::find(const std::string &key, std::uint64_t generation, bool counted)
{
    std::lock_guard lock(m_mutex);
    moveToGeneration(generation);
    const auto found = m_index.find(key);
    if (found == m_index.end()) {
        if (counted)
            ++m_counters.misses;
        return nullptr;
    }
    // splice moves the entry to the front without invalidating the iterator the index holds for
    // it.
    m_recency.splice(m_recency.begin(), m_recency, found->second);
    if (counted)
        ++m_counters.hits;
    return found->second->answer;
}

void AnswerCache::insert(const std::string &key, std::uint64_t generation, std::shared_ptr<const CachedAnswer> answer)
{
    if (!answer)
        return;
    std::lock_guard lock(m_mutex);
    // An answer from an older generation than the cache has seen is dropped, so old data never
    // returns after a store change.
    if (generation < m_generation)
        return;
    moveToGeneration(generation);
    const std::size_t bytes = costOf(key, *answer);
    if (bytes > m_counters.budget)
        return;
    // A replaced key is removed first, so its bytes are not counted twice and the index keeps one
    // iterator per key.
    if (const auto found = m_index.find(key); found != m_index.end()) {
        m_counters.bytes -= found->second->bytes;
        m_recency.erase(found->second);
        m_index.erase(found);
    }
    // This cannot wrap: bytes is at most the budget, as checked above.
    evictUntilWithin(m_counters.budget - bytes);
    m_recency.push_front(Entry{key, std::move(answer), bytes});
    m_index.emplace(key, m_recency.begin());
    m_counters.bytes += bytes;
    ++m_counters.insertions;
}

CacheCounters AnswerCache::counters() const
{
    std::lock_guard lock(m_mutex);
    CacheCounters counters = m_counters;
    counters.entries = m_index.size();
    return counters;
}

void AnswerCache::moveToGeneration(std::uint64_t generation)
{
    if (generation <= m_generation)
        return;
    m_generation = generation;
    if (!m_index.empty())
        ++m_counters.invalidations;
    m_index.clear();
    m_recency.clear();
    m_counters.bytes = 0;
}

void AnswerCache::evictUntilWithin(std::size_t budget)
{
    while (m_counters.bytes > budget && !m_recency.empty()) {
        const Entry &oldest = m_recency.back();
        m_counters.bytes -= oldest.bytes;
        m_index.erase(oldest.key);
        m_recency.pop_back();
        ++m_counters.evictions;
    }
}

} // namespace graphd
