#pragma once

#include "storeconnection.h"

namespace graphd {

class StoreReader;

// Scoped transaction on a store: rolled back when it goes out of scope
// without commit(), so an exception in the middle of a write leaves the
// store as it was. A read transaction sees one snapshot of the file until it
// ends; a write transaction takes the write lock at once (waiting for the
// busy timeout).
class StoreTransaction
{
public:
    enum class Kind { Read, Write };

    explicit StoreTransaction(StoreReader &store, Kind kind = Kind::Write);

    explicit StoreTransaction(StoreConnection &connection, Kind kind = Kind::Write) : m_connection(connection)
    {
        if (kind == Kind::Write)
            m_connection.beginWrite();
        else
            m_connection.beginRead();
    }
    StoreTransaction(const StoreTransaction &) = delete;
    StoreTransaction &operator=(const StoreTransaction &) = delete;

    ~StoreTransaction()
    {
        if (!m_done) {
            try {
                m_connection.rollback();
            } catch (...) {
                // Nothing more to do: SQLite rolls back an open transaction
                // when the connection closes.
            }
        }
    }

    void commit()
    {
        m_connection.commit();
        m_done = true;
    }

private:
    StoreConnection &m_connection;
    bool m_done = false;
};

} // namespace graphd
