/*
 * Lets a transaction open on a StoreReader's own connection.
 */
#include "storetransaction.h"

#include "storeparts.h"

namespace graphd {

StoreTransaction::StoreTransaction(StoreReader &store, Kind kind) : StoreTransaction(*partsOf(store).m_connection, kind)
{}

} // namespace graphd
