/*
 * Maps normalised domain names to ids in two forms. One is the domains table, with a row per
 * waiting name. The other is packed name blocks, each holding consecutive names in byte order and
 * keyed by its first name. add() gives new names ids after the recorded largest and inserts them
 * as waiting rows. It then advances a packing that merges waiting rows into the blocks a slice at
 * a time, keeping the next slice's start in a packing state row; a due first import is packed at
 * once. Lookups and the ordered walk consult both forms.
 */
#include "domainnames.h"

#include "chunkkeys.h"
#include "storeconnection.h"
#include "storeerror.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace graphd {

namespace {

// Blocks read and rewritten at a time while packing all at once.
constexpr std::size_t kBlocksPerBatch = 256;
// A packing spread over imports rewrites this share of the blocks on each,
// and at least kMinSliceBlocks (small tables are packed in one go).
constexpr std::size_t kSlices = 8;
constexpr std::size_t kMinSliceBlocks = 64;

// Writes full blocks as names come, in name order; finish() writes the last.
class BlockOutput
{
public:
    explicit BlockOutput(StoreConnection &connection) : m_add(connection.statement(Query::AddNameBlock)) {}

    void add(std::string_view name, std::int64_t id)
    {
        // A full block is written only when one more name arrives, so finish() must be called or
        // the last names are never stored.
        if (m_block.count() == kNamesPerBlock)
            flush();
        m_block.add(name, id);
    }
    void finish()
    {
        if (m_block.count() > 0)
            flush();
    }

private:
    void flush()
    {
        // Each row holds the block's first name as its key, its name count and the encoded bytes.
        m_add.bind(1, std::string_view(m_block.firstName()))
            .bind(2, static_cast<std::int64_t>(m_block.count()))
            .bindBlob(3, m_block.bytes());
        m_add.run();
        m_block.clear();
    }

    Statement &m_add;
    NameBlockWriter m_block;
};

// Every entry of one stored block; a damaged block is a StoreError.
template <typename Visit>
void forEachInBlock(const StoreConnection &connection, std::string_view bytes, std::int64_t count, Visit visit)
{
    // A negative count is damage; cast to size_t, it would turn into a huge count.
    if (count < 0)
        throw StoreError(connection.path() + ": damaged domain names: a block of " + std::to_string(count) + " names");
    NameBlockReader reader(bytes, static_cast<std::size_t>(count));
    std::string_view name;
    std::int64_t id = 0;
    try {
        // A visit returning false ends the walk early, as find() does once the names pass the
        // wanted one.
        while (reader.next(name, id))
            if (!visit(name, id))
                return;
    } catch (const std::runtime_error &damage) {
        throw StoreError(connection.path() + ": damaged domain names: " + damage.what());
    }
}

} // namespace

DomainNames::DomainNames(StoreConnection &connection, std::size_t packAt) : m_connection(connection), m_packAt(packAt)
{}

std::optional<std::int64_t> DomainNames::find(const std::string &normalizedDomain)
{
    {
        // Waiting rows are checked first, by exact name.
        Statement &s = m_connection.statement(Query::FindDomain);
        StatementReset resetAfter(s);
        s.bind(1, normalizedDomain);
        if (s.step())
            return s.columnInt(0);
    }
    // Otherwise FindNameBlock's row gives the one block to search: its count in column 0, its
    // bytes in column 1.
    Statement &block = m_connection.statement(Query::FindNameBlock);
    StatementReset resetAfter(block);
    block.bind(1, normalizedDomain);
    if (!block.step())
        return std::nullopt;
    std::optional<std::int64_t> found;
    const std::string_view wanted = normalizedDomain;
    forEachInBlock(m_connection, block.columnBlob(1), block.columnInt(0), [&](std::string_view name, std::int64_t id) {
        if (name == wanted)
            found = id;
        // Block names ascend, so the walk stops at the first name not before the wanted one; found
        // is set only if that name is equal.
        return name < wanted;
    });
    return found;
}

void DomainNames::forEachInNameOrder(const std::function<void(std::string_view, std::int64_t)> &visit)
{
    Statement &waiting = m_connection.statement(Query::AllDomainsByName);
    StatementReset resetWaiting(waiting);
    // A two-way merge: the waiting statement's current row is visited whenever it sorts before the
    // next block name.
    bool haveWaiting = waiting.step();
    Statement &blocks = m_connection.statement(Query::AllNameBlocks);
    StatementReset resetBlocks(blocks);
    while (blocks.step()) {
        forEachInBlock(m_connection, blocks.columnBlob(1), blocks.columnInt(0),
                       [&](std::string_view name, std::int64_t id) {
                           for (; haveWaiting && waiting.columnView(0) < name; haveWaiting = waiting.step())
                               visit(waiting.columnView(0), waiting.columnInt(1));
                           visit(name, id);
                           return true;
                       });
    }
    // Waiting names that sort after the last block name are visited at the end.
    for (; haveWaiting; haveWaiting = waiting.step())
        visit(waiting.columnView(0), waiting.columnInt(1));
}

std::int64_t DomainNames::add(std::span<const std::string_view> normalizedDomains)
{
    // Ids continue after the recorded largest id: with 10 recorded, three names get 11, 12 and 13.
    const std::int64_t firstId = largestId() + 1;
    // Checked before any insert, so a batch whose last id would pass kMaxDomainId is refused
    // whole.
    if (firstId + static_cast<std::int64_t>(normalizedDomains.size()) - 1 > kMaxDomainId)
        throw StoreError(m_connection.path() + ": the store holds as many domains as it can (" +
                         std::to_string(kMaxDomainId) + ")");
    // An empty list changes nothing and returns the id the next name would get.
    if (normalizedDomains.empty())
        return firstId;
    // A first import's names are packed at once; later ones wait, and a
    // packing under way (or due) rewrites its next slice of the blocks.
    if (m_connection.singleInt(Query::NameBlockCount).value_or(0) == 0 && packDue(normalizedDomains.size())) {
        std::vector<NameView> incoming;
        incoming.reserve(normalizedDomains.size());
        std::int64_t id = firstId;
        for (std::string_view name : normalizedDomains)
            incoming.emplace_back(name, id++);
        // The merge in packSlice expects incoming names in ascending order.
        if (!std::is_sorted(incoming.begin(), incoming.end())) // the importer's come sorted
            std::sort(incoming.begin(), incoming.end());
        packWith(incoming);
    } else {
        insertWaiting(normalizedDomains, firstId);
        advancePacking();
    }
    // Recorded after the names are stored, so the next add() starts past these ids wherever they
    // were put.
    m_connection.statement(Query::SetLargestDomainId)
        .bind(1, firstId + static_cast<std::int64_t>(normalizedDomains.size()) - 1)
        .run();
    return firstId;
}

void DomainNames::insertWaiting(std::span<const std::string_view> names, std::int64_t firstId)
{
    std::int64_t id = firstId;
    std::size_t i = 0;
    // Whole batches of kRowsPerBatch names go through one multi-row statement; the remaining names
    // are inserted one at a time.
    if (names.size() >= kRowsPerBatch) {
        // Prepared on first use and kept in m_batch for later calls.
        if (!m_batch.isPrepared())
            m_batch = Statement(m_connection.handle(), batchInsertSql("domains(name, id)", 2), &m_connection.path());
        for (; i + kRowsPerBatch <= names.size(); i += kRowsPerBatch) {
            for (int row = 0; row < kRowsPerBatch; ++row, ++id)
                m_batch.bind(2 * row + 1, names[i + row]).bind(2 * row + 2, id);
            m_batch.run();
        }
    }
    Statement &single = m_connection.statement(Query::AddDomainWithId);
    for (; i < names.size(); ++i, ++id) {
        single.bind(1, names[i]).bind(2, id);
        single.run();
    }
}

bool DomainNames::packDue(std::size_t incoming)
{
    const auto waiting = static_cast<std::size_t>(m_connection.singleInt(Query::DomainCount).value_or(0));
    const auto packed = static_cast<std::size_t>(m_connection.singleInt(Query::PackedNameCount).value_or(0));
    // Due when something waits and the waiting total reaches the larger of m_packAt and a
    // sixteenth of the packed names: with m_packAt 1000 and 32000 packed, 2000 must wait.
    return waiting + incoming > 0 && waiting + incoming >= std::max(m_packAt, packed / 16);
}

void DomainNames::packIfDue()
{
    if (packDue(0))
        pack();
}

void DomainNames::pack()
{
    packWith({});
}

namespace {

// Bytewise, as SQLite's BINARY collation orders the keys.
bool nameBefore(const DomainNames::NameView &a, const DomainNames::NameView &b)
{
    return a.first < b.first;
}

} // namespace

void DomainNames::packWith(std::span<const NameView> incoming)
{
    std::string from;
    // Walks the whole table in slices of kBlocksPerBatch blocks from the empty name; each slice
    // returns the first block it left unread, and nullopt after the last.
    while (const auto end = packSlice(from, kBlocksPerBatch, incoming))
        from = *end;
    // A full pass leaves no packing in progress.
    m_connection.statement(Query::ClearPackingState).run();
}

void DomainNames::advancePacking()
{
    std::optional<std::string> from;
    {
        Statement &s = m_connection.statement(Query::PackingState);
        StatementReset resetAfter(s);
        if (s.step())
            from = s.columnText(0);
    }
    // No slice is taken unless a packing is already under way or one is now due.
    if (!from && !packDue(0))
        return;
    const auto blocks = static_cast<std::size_t>(m_connection.singleInt(Query::NameBlockCount).value_or(0));
    std::span<const NameView> none;
    // A slice is an eighth of the blocks rounded up, and at least kMinSliceBlocks: 1000 blocks
    // give 125, 200 give 64.
    const auto end = packSlice(from.value_or(""), std::max(kMinSliceBlocks, (blocks + kSlices - 1) / kSlices), none);
    // The slice's end is where the next call resumes; nullopt means this pass reached the table's
    // end.
    if (end)
        m_connection.statement(Query::SetPackingState).bind(1, std::string_view(*end)).run();
    else
        m_connection.statement(Query::ClearPackingState).run();
}

std::vector<NamedId> DomainNames::waitingNamesOf(const std::string &from, const std::optional<std::string> &end)
{
    std::vector<NamedId> names;
    Statement &s = m_connection.statement(end ? Query::WaitingNamesBetween : Query::WaitingNamesFrom);
    StatementReset resetAfter(s);
    s.bind(1, std::string_view(from));
    if (end)
        s.bind(2, std::string_view(*end));
    while (s.step())
        names.emplace_back(std::string(s.columnView(0)), s.columnInt(1));
    return names;
}

// The slice's blocks are deleted before the merged names are written back:
// every block written starts before the slice's end, the first block not
// read, so the slice never meets the blocks written for it.
std::optional<std::string> DomainNames::packSlice(const std::string &from, std::size_t blocks,
                                                  std::span<const NameView> &incoming)
{
    std::vector<std::tuple<std::string, std::int64_t, std::string>> batch;
    {
        Statement &read = m_connection.statement(Query::NameBlocksFrom);
        StatementReset resetAfter(read);
        // One block more than asked is read. Its first name, if present, becomes the slice's end,
        // and that block is left as it is.
        read.bind(1, std::string_view(from)).bind(2, static_cast<std::int64_t>(blocks + 1));
        while (read.step())
            batch.emplace_back(std::string(read.columnView(0)), read.columnInt(1), std::string(read.columnBlob(2)));
    }
    std::optional<std::string> end;
    if (batch.size() > blocks) {
        end = std::get<0>(batch.back());
        batch.pop_back();
    }
    // stored owns the strings that the NameViews in waiting point to, so it must live until the
    // blocks are written.
    const std::vector<NamedId> stored = waitingNamesOf(from, end);
    std::size_t taken = 0;
    // Incoming names before the end belong to this slice. The rest stay in incoming, which the
    // caller sees through the reference, for the next slice.
    while (taken < incoming.size() && (!end || incoming[taken].first < *end))
        ++taken;
    std::vector<NameView> waiting;
    waiting.reserve(stored.size() + taken);
    for (const auto &[name, id] : stored)
        waiting.emplace_back(name, id);
    waiting.insert(waiting.end(), incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(taken));
    incoming = incoming.subspan(taken);
    // inplace_merge needs each half already in name order; the merged list is then one ascending
    // run.
    std::inplace_merge(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(stored.size()), waiting.end(),
                       nameBefore);
    // A name that appears twice among the waiting and incoming names stops the packing with a
    // StoreError.
    const auto twice = std::adjacent_find(waiting.begin(), waiting.end(),
                                          [](const NameView &a, const NameView &b) { return a.first == b.first; });
    if (twice != waiting.end())
        storedTwice(twice->first);

    // Old blocks are deleted first, because the rewritten blocks can start with the same first
    // names as the rows they replace.
    Statement &remove = m_connection.statement(Query::RemoveNameBlock);
    for (const auto &block : batch)
        remove.bind(1, std::string_view(std::get<0>(block))).run();
    BlockOutput output(m_connection);
    std::size_t next = 0;
    for (const auto &[first, count, bytes] : batch)
        forEachInBlock(m_connection, bytes, count, [&](std::string_view name, std::int64_t id) {
            // Waiting names that sort before each packed name are written ahead of it, so the
            // output stays in byte order.
            for (; next < waiting.size() && waiting[next].first < name; ++next)
                output.add(waiting[next].first, waiting[next].second);
            // A waiting name equal to a packed one is an error, not a replacement.
            if (next < waiting.size() && waiting[next].first == name)
                storedTwice(name);
            output.add(name, id);
            return true;
        });
    // Waiting names after the last packed name, up to the slice's end, close the slice.
    for (; next < waiting.size(); ++next)
        output.add(waiting[next].first, waiting[next].second);
    output.finish();
    // The slice's waiting rows are deleted only after their names are in blocks.
    Statement &forget = m_connection.statement(end ? Query::RemoveWaitingNamesBetween : Query::RemoveWaitingNamesFrom);
    forget.bind(1, std::string_view(from));
    if (end)
        forget.bind(2, std::string_view(*end));
    forget.run();
    return end;
}

void DomainNames::storedTwice(std::string_view name) const
{
    throw StoreError(m_connection.path() + ": the domain name '" + std::string(name) + "' is stored twice");
}

std::int64_t DomainNames::count()
{
    // Waiting rows plus names already packed into blocks.
    return m_connection.singleInt(Query::DomainCount).value_or(0) +
           m_connection.singleInt(Query::PackedNameCount).value_or(0);
}

std::int64_t DomainNames::largestId()
{
    // 0 when no largest id is recorded, so the first id handed out is 1.
    return m_connection.singleInt(Query::LargestDomainId).value_or(0);
}

void DomainNames::removeAll()
{
    m_connection.statement(Query::RemoveAllDomains).run();
    m_connection.statement(Query::RemoveAllNameBlocks).run();
    m_connection.statement(Query::ClearPackingState).run();
    // With the largest id forgotten, ids start again at 1 after removal.
    m_connection.statement(Query::ForgetLargestDomainId).run();
}

void DomainNames::forEachStored(StoreConnection &connection,
                                const std::function<void(std::int64_t, std::string_view)> &visit)
{
    {
        // No order is promised: waiting rows come first, then blocks in whatever order the table
        // returns them.
        Statement s(connection.handle(), "SELECT id, name FROM domains", &connection.path());
        while (s.step())
            visit(s.columnInt(0), s.columnView(1));
    }
    Statement hasBlocks(connection.handle(),
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'name_blocks'",
                        &connection.path());
    // A store without a name_blocks table is read from its domains table alone.
    if (!hasBlocks.step() || hasBlocks.columnInt(0) == 0)
        return;
    Statement blocks(connection.handle(), "SELECT count, names FROM name_blocks", &connection.path());
    while (blocks.step())
        forEachInBlock(connection, blocks.columnBlob(1), blocks.columnInt(0),
                       [&](std::string_view name, std::int64_t id) {
                           visit(id, name);
                           return true;
                       });
}

} // namespace graphd
