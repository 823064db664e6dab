#include "domainnames.h"

#include "chunkkeys.h"
#include "storeconnection.h"
#include "storeerror.h"

namespace graphd {

DomainNames::DomainNames(StoreConnection &connection) : m_connection(connection) {}

std::optional<std::int64_t> DomainNames::find(const std::string &normalizedDomain)
{
    Statement &s = m_connection.statement(Query::FindDomain);
    StatementReset resetAfter(s);
    s.bind(1, normalizedDomain);
    if (!s.step())
        return std::nullopt;
    return s.columnInt(0);
}

void DomainNames::forEachInIdOrder(const std::function<void(std::string_view, std::int64_t)> &visit)
{
    Statement &s = m_connection.statement(Query::AllDomains);
    StatementReset resetAfter(s);
    while (s.step())
        visit(s.columnView(0), s.columnInt(1));
}

void DomainNames::forEachInNameOrder(const std::function<void(std::string_view, std::int64_t)> &visit)
{
    Statement &s = m_connection.statement(Query::AllDomainsByName);
    StatementReset resetAfter(s);
    while (s.step())
        visit(s.columnView(0), s.columnInt(1));
}

std::int64_t DomainNames::add(std::span<const std::string_view> normalizedDomains)
{
    const std::int64_t firstId = largestId() + 1;
    if (firstId + static_cast<std::int64_t>(normalizedDomains.size()) - 1 > kMaxDomainId)
        throw StoreError(m_connection.path() + ": the store holds as many domains as it can (" +
                         std::to_string(kMaxDomainId) + ")");
    std::int64_t id = firstId;
    std::size_t i = 0;
    if (normalizedDomains.size() >= kRowsPerBatch) {
        if (!m_batch.isPrepared())
            m_batch = Statement(m_connection.handle(), batchInsertSql("domains(name, id)", 2), &m_connection.path());
        for (; i + kRowsPerBatch <= normalizedDomains.size(); i += kRowsPerBatch) {
            for (int row = 0; row < kRowsPerBatch; ++row, ++id)
                m_batch.bind(2 * row + 1, normalizedDomains[i + row]).bind(2 * row + 2, id);
            m_batch.run();
        }
    }
    Statement &single = m_connection.statement(Query::AddDomainWithId);
    for (; i < normalizedDomains.size(); ++i, ++id) {
        single.bind(1, normalizedDomains[i]).bind(2, id);
        single.run();
    }
    if (!normalizedDomains.empty())
        m_connection.statement(Query::SetLargestDomainId).bind(1, id - 1).run();
    return firstId;
}

std::int64_t DomainNames::count()
{
    return m_connection.singleInt(Query::DomainCount).value_or(0);
}

std::int64_t DomainNames::largestId()
{
    return m_connection.singleInt(Query::LargestDomainId).value_or(0);
}

void DomainNames::removeAll()
{
    m_connection.statement(Query::RemoveAllDomains).run();
    m_connection.statement(Query::ForgetLargestDomainId).run();
}

} // namespace graphd
