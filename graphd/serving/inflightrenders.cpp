/*
 * Lets concurrent calls for the same key share one drawing. The first caller stores a shared
 * future under the key, runs `draw` itself and fulfils the promise. Later callers find that future
 * and block on it, getting the same result or the same exception rethrown.
 */
#include "inflightrenders.h"

namespace graphd {

std::size_t InFlightRenders::joins() const
{
    std::lock_guard lock(m_mutex);
    return m_joins;
}

InFlightRenders::Result InFlightRenders::run(const std::string &key, const std::function<Result()> &draw, bool &joined)
{
    std::promise<Result> promise;
    {
        std::unique_lock lock(m_mutex);
        if (const auto found = m_running.find(key); found != m_running.end()) {
            std::shared_future<Result> running = found->second;
            ++m_joins;
            // Unlocks before waiting, so the drawing thread can still take the mutex to erase its
            // key.
            lock.unlock();
            joined = true;
            return running.get();
        }
        m_running.emplace(key, promise.get_future().share());
    }
    joined = false;
    const auto finish = [&] {
        std::lock_guard lock(m_mutex);
        m_running.erase(key);
    };
    try {
        Result result = draw();
        promise.set_value(result);
        // The key is erased only after the promise is set, so a caller arriving in between still
        // joins and gets the value.
        finish();
        return result;
    } catch (...) {
        promise.set_exception(std::current_exception());
        finish();
        throw;
    }
}

} // namespace graphd
