#pragma once

#include "store.h"

namespace graphd {

// Scoped transaction on a Store: rolled back when it goes out of scope
// without commit(), so an exception in the middle of a write leaves the
// store as it was.
class StoreTransaction
{
public:
    enum class Kind { Read, Write };

    explicit StoreTransaction(Store &store, Kind kind = Kind::Write) : m_store(store)
    {
        if (kind == Kind::Write)
            m_store.beginWrite();
        else
            m_store.beginRead();
    }
    StoreTransaction(const StoreTransaction &) = delete;
    StoreTransaction &operator=(const StoreTransaction &) = delete;

    ~StoreTransaction()
    {
        if (!m_done) {
            try {
                m_store.rollback();
            } catch (...) {
                // Nothing more to do: SQLite rolls back an open transaction
                // when the connection closes.
            }
        }
    }

    void commit()
    {
        m_store.commit();
        m_done = true;
    }

private:
    Store &m_store;
    bool m_done = false;
};

} // namespace graphd
