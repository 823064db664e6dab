#include "storechangewatcher.h"

namespace graphd {

StoreChangeWatcher::StoreChangeWatcher(const std::string &path)
    : m_store(Store::openForReading(path))
    , m_lastVersion(m_store.dataVersion())
{
}

std::uint64_t StoreChangeWatcher::generation()
{
    std::lock_guard lock(m_mutex);
    const std::int64_t version = m_store.dataVersion();
    if (version != m_lastVersion) {
        m_lastVersion = version;
        ++m_generation;
    }
    return m_generation;
}

} // namespace graphd
