#pragma once

#include "store.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace graphd {

// Tells when the store file has changed since the last look. SQLite's
// data_version is only comparable on one connection, so one connection of
// its own is asked, under a lock, and every change moves the generation on.
class StoreChangeWatcher
{
public:
    // Throws StoreError when the store cannot be opened.
    explicit StoreChangeWatcher(const std::string &path);

    // The current generation: it grows by one each time a change is seen.
    std::uint64_t generation();

private:
    std::mutex m_mutex;
    Store m_store;
    std::int64_t m_lastVersion;
    std::uint64_t m_generation = 1;
};

} // namespace graphd
