#pragma once

#include "answercache.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace graphd {

// Identical requests that come in while their chart is being drawn wait
// for that drawing instead of starting their own: when a popular chart
// leaves the cache (an import, an eviction), sixty-four clients asking for
// it at once cost one chart, not sixty-four.
class InFlightRenders
{
public:
    using Result = std::shared_ptr<const CachedAnswer>;

    // Runs `draw` for `key`, or, when the same key is being drawn already,
    // waits for that result (and its exception) and sets `joined`.
    Result run(const std::string &key, const std::function<Result()> &draw, bool &joined);

    // How many calls have joined a drawing so far.
    std::size_t joins() const;

private:
    mutable std::mutex m_mutex;
    std::size_t m_joins = 0;
    std::unordered_map<std::string, std::shared_future<Result>> m_running;
};

} // namespace graphd
