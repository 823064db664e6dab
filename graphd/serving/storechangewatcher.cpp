#include "storechangewatcher.h"

#include "storetransaction.h"

namespace graphd {

namespace {

// The reason for a client's eyes: the server's file path becomes "the store".
std::string withoutPath(std::string text, const std::string &path)
{
    for (std::size_t at = text.find(path); !path.empty() && at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), "the store");
    return text;
}

const std::string kChangedInPlace = "the store file was written in place, not through SQLite (copied over?); "
                                    "nothing is served from it until a store is renamed in";

} // namespace

std::optional<std::int64_t> lastModifiedOf(std::optional<std::int64_t> contentChangedAt, std::optional<int> newestDay)
{
    if (contentChangedAt)
        return contentChangedAt;
    if (newestDay)
        return std::int64_t{*newestDay} * 86400;
    return std::nullopt;
}

StoreChangeWatcher::StoreChangeWatcher(const std::string &path, std::chrono::milliseconds interval)
    : m_path(path), m_interval(interval), m_lastLook(std::chrono::steady_clock::now()), m_store(StoreReader::open(path))
{
    m_state.file = fileIdentityOf(path);
    m_state.immutable = m_store.isImmutable();
    m_lastVersion = m_store.dataVersion();
    m_signature = fileSignatureOf(m_path, m_store);
    readContent();
}

StoreState StoreChangeWatcher::current()
{
    std::lock_guard lock(m_mutex);
    return lookLocked();
}

std::optional<std::string> StoreChangeWatcher::problem()
{
    std::lock_guard lock(m_mutex);
    if (fileIdentityOf(m_path) == FileIdentity{})
        return "the store file is missing";
    try {
        lookLocked();
        if (m_state.changedInPlace)
            return m_state.changedInPlace;
        if (!looksLikeSqlite(fileSignatureOf(m_path, m_store)))
            return "the store file is not an SQLite database (changed in place?)";
        // A file changed in place may read as a store with no tables, or as
        // no database at all: read what every answer needs, and keep none
        // of it (the state changes only with a change seen by lookLocked()).
        StoreTransaction snapshot(m_store, StoreTransaction::Kind::Read);
        m_store.contentVersion();
        m_store.newestDay();
        snapshot.commit();
        return std::nullopt;
    } catch (const std::exception &error) {
        return withoutPath(error.what(), m_path);
    }
}

bool StoreChangeWatcher::vouchesFor(const FileSignature &seen)
{
    std::lock_guard lock(m_mutex);
    if (seen != m_signature)
        lookLocked(true);
    return !m_state.changedInPlace;
}

StoreState StoreChangeWatcher::lookLocked(bool now)
{
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - m_lastLook < m_interval)
        return m_state;
    m_lastLook = time;
    reopenIfReplaced();
    if (m_state.changedInPlace)
        return m_state; // until a rename brings another file
    const std::int64_t version = m_store.dataVersion();
    if (version != m_lastVersion) {
        m_lastVersion = version;
        ++m_state.generation;
        readContent();
    }
    checkFileBytes();
    return m_state;
}

void StoreChangeWatcher::reopenIfReplaced()
{
    const FileIdentity now = fileIdentityOf(m_path);
    if (now == m_state.file || now == FileIdentity{})
        return;
    try {
        StoreReader replacement = StoreReader::open(m_path);
        FileSignature signature = fileSignatureOf(m_path, replacement);
        m_store = std::move(replacement);
        m_signature = signature;
    } catch (const StoreError &) {
        return; // not a readable store yet: keep serving the old one, look again next time
    }
    m_state.file = now;
    m_state.immutable = m_store.isImmutable();
    m_state.changedInPlace.reset();
    m_lastVersion = m_store.dataVersion();
    ++m_state.generation;
    ++m_state.fileEpoch;
    readContent();
}

void StoreChangeWatcher::readContent()
{
    StoreTransaction snapshot(m_store, StoreTransaction::Kind::Read);
    m_state.contentVersion = m_store.contentVersion();
    m_state.newestDay = m_store.newestDay();
    m_state.contentChangedAt = m_store.contentChangedAt();
    snapshot.commit();
}

// New bytes in the file with no commit seen are a checkpoint (the content
// stays) or a write behind SQLite's back (the content, read afresh, differs,
// or is no store at all). A deleted file is problem()'s to tell.
void StoreChangeWatcher::checkFileBytes()
{
    if (m_state.immutable)
        return;
    const FileSignature now = fileSignatureOf(m_path, m_store);
    if (now == m_signature || now.file == FileIdentity{})
        return;
    std::string reading;
    const std::optional<bool> matches = contentStillMatches(reading);
    if (!matches)
        return; // a commit meanwhile: the next look reads it, then checks again
    if (*matches) {
        m_signature = now;
        ++m_state.fileEpoch;
        return;
    }
    m_state.changedInPlace = reading.empty() ? kChangedInPlace : kChangedInPlace + " (read now: " + reading + ")";
    ++m_state.generation;
}

std::optional<bool> StoreChangeWatcher::contentStillMatches(std::string &reading)
{
    bool same = false;
    try {
        StoreReader fresh = StoreReader::open(m_path);
        StoreTransaction snapshot(fresh, StoreTransaction::Kind::Read);
        same = fresh.contentVersion() == m_state.contentVersion && fresh.newestDay() == m_state.newestDay;
        snapshot.commit();
    } catch (const StoreError &error) {
        // Truncated, garbage, another database: not the store that was served.
        same = false;
        reading = withoutPath(error.what(), m_path);
    }
    if (m_store.dataVersion() != m_lastVersion)
        return std::nullopt;
    return same;
}

} // namespace graphd
