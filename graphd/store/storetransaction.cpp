#include "storetransaction.h"

#include "store.h"

namespace graphd {

StoreTransaction::StoreTransaction(Store &store, Kind kind) : StoreTransaction(store.connection(), kind) {}

} // namespace graphd
