#pragma once

#include "statement.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace graphd {

class StoreConnection;

// The store's domain names and their ids: one b-tree in name order, ids
// handed out 1, 2, 3, ... (names that migrate merged leave holes), the
// largest kept beside them.
class DomainNames
{
public:
    explicit DomainNames(StoreConnection &connection);

    std::optional<std::int64_t> find(const std::string &normalizedDomain);
    // visit(name, id) for every domain; the name is valid during the call only.
    void forEachInIdOrder(const std::function<void(std::string_view, std::int64_t)> &visit);
    void forEachInNameOrder(const std::function<void(std::string_view, std::int64_t)> &visit);
    // Adds domains known to be new, with consecutive ids in the given order;
    // returns the first id.
    std::int64_t add(std::span<const std::string_view> normalizedDomains);
    std::int64_t count();
    std::int64_t largestId();
    void removeAll();

private:
    StoreConnection &m_connection;
    Statement m_batch;
};

} // namespace graphd
