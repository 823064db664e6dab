#pragma once

// Internal to graphd/store: the store's own files and the tests' support
// include it; callers outside use StoreReader and StoreWriter.

#include "contentdigest.h"
#include "dayindex.h"
#include "dayranks.h"
#include "domainnames.h"
#include "monthfolder.h"
#include "storeconnection.h"

#include <memory>
#include <utility>

namespace graphd {

class StoreReader;

// The rooms of one connection, each holding references to the ones it
// needs; the connection is declared first, so that it is closed last.
class StoreParts
{
public:
    explicit StoreParts(std::unique_ptr<StoreConnection> connection)
        : m_connection(std::move(connection)), m_names(*m_connection), m_digest(*m_connection),
          m_dayIndex(*m_connection), m_folder(*m_connection, m_dayIndex),
          m_dayRanks(*m_connection, m_dayIndex, m_folder, m_digest)
    {}
    StoreParts(const StoreParts &) = delete;
    StoreParts &operator=(const StoreParts &) = delete;

    std::unique_ptr<StoreConnection> m_connection;
    DomainNames m_names;
    ContentDigest m_digest;
    DayIndex m_dayIndex;
    MonthFolder m_folder;
    DayRanks m_dayRanks;
};

// The parts behind a reader or writer: a connection belongs to one thread,
// so reading through a const facade may still use its statements.
StoreParts &partsOf(const StoreReader &store);

} // namespace graphd
