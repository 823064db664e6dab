#pragma once

#include "nameblock.h"
#include "statement.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphd {

class StoreConnection;

// The store's domain names and their ids, handed out 1, 2, 3, ... (names
// that migrate merged leave holes), the largest kept beside them. Most names
// are packed in `name_blocks`, front-coded blocks of kNamesPerBlock names in
// name order keyed by their first name (see nameblock.h); names added since
// they were packed wait in `domains`, a b-tree in name order, at about twice
// the bytes of a packed entry. When the waiting names are a sixteenth of the
// packed ones (and at least `packAt`), a packing starts: each of the next
// eight imports that add names rewrites the next eighth of the blocks with
// the waiting names of their range merged in (the next block's key kept in
// meta as `packing`), so no import pays for all of it. A first import packs
// its names at once. Each name is in one of the two tables.
class DomainNames
{
public:
    static constexpr std::size_t kPackAt = 262144;
    using NameView = std::pair<std::string_view, std::int64_t>;

    explicit DomainNames(StoreConnection &connection, std::size_t packAt = kPackAt);

    std::optional<std::int64_t> find(const std::string &normalizedDomain);
    // visit(name, id) for every domain in name order (bytewise); the name is
    // valid during the call only.
    void forEachInNameOrder(const std::function<void(std::string_view, std::int64_t)> &visit);
    // Adds domains known to be new, with consecutive ids in the given order;
    // returns the first id.
    std::int64_t add(std::span<const std::string_view> normalizedDomains);
    // Packs every waiting name at once when a packing is due.
    void packIfDue();
    // Packs every waiting name at once.
    void pack();
    std::int64_t count();
    std::int64_t largestId();
    void removeAll();

    // visit(id, name) for every stored name, in no order, from `domains` (in
    // the shape of any format) and from `name_blocks` where the store has it.
    static void forEachStored(StoreConnection &connection,
                              const std::function<void(std::int64_t, std::string_view)> &visit);

private:
    bool packDue(std::size_t incoming);
    // Rewrites every block with the waiting names and `incoming` (sorted) merged in.
    void packWith(std::span<const NameView> incoming);
    // The next slice of a packing under way, or the first of one now due.
    void advancePacking();
    // Rewrites at most `blocks` blocks from key `from` on with the waiting
    // names of their range and those of `incoming` merged in (taking them off
    // its front); the range ends at the first block not read. Returns that
    // block's key, nullopt when the slice reached the last block.
    std::optional<std::string> packSlice(const std::string &from, std::size_t blocks,
                                         std::span<const NameView> &incoming);
    std::vector<NamedId> waitingNamesOf(const std::string &from, const std::optional<std::string> &end);
    [[noreturn]] void storedTwice(std::string_view name) const;
    void insertWaiting(std::span<const std::string_view> names, std::int64_t firstId);

    StoreConnection &m_connection;
    std::size_t m_packAt;
    Statement m_batch;
};

} // namespace graphd
