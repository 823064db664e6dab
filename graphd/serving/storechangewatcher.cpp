#include "storechangewatcher.h"

#include "storetransaction.h"

#include <sys/stat.h>

namespace graphd {

FileIdentity fileIdentityOf(const std::string &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

StoreChangeWatcher::StoreChangeWatcher(const std::string &path, std::chrono::milliseconds interval)
    : m_path(path)
    , m_interval(interval)
    , m_lastLook(std::chrono::steady_clock::now())
    , m_store(Store::openForReading(path))
{
    m_state.file = fileIdentityOf(path);
    m_state.immutable = m_store.isImmutable();
    m_lastVersion = m_store.dataVersion();
    readContent();
}

StoreState StoreChangeWatcher::current()
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLook < m_interval)
        return m_state;
    m_lastLook = now;
    reopenIfReplaced();
    const std::int64_t version = m_store.dataVersion();
    if (version != m_lastVersion) {
        m_lastVersion = version;
        ++m_state.generation;
        readContent();
    }
    return m_state;
}

void StoreChangeWatcher::reopenIfReplaced()
{
    const FileIdentity now = fileIdentityOf(m_path);
    if (now == m_state.file || now == FileIdentity{})
        return;
    try {
        Store replacement = Store::openForReading(m_path);
        m_store = std::move(replacement);
    } catch (const StoreError &) {
        return; // not a readable store yet: keep serving the old one, look again next time
    }
    m_state.file = now;
    m_state.immutable = m_store.isImmutable();
    m_lastVersion = m_store.dataVersion();
    ++m_state.generation;
    readContent();
}

void StoreChangeWatcher::readContent()
{
    StoreTransaction snapshot(m_store, StoreTransaction::Kind::Read);
    m_state.contentVersion = m_store.contentVersion();
    m_state.newestDay = m_store.newestDay();
    snapshot.commit();
}

} // namespace graphd
