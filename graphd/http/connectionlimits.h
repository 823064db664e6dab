#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace graphd {

// Which connections may be served: at most `total` at once, and at most
// `perAddress` from one client address (0: no such limit). A refused
// connection is told so (503) and closed by the caller.
class ConnectionLimits
{
public:
    enum class Admission { Admitted, OverTotal, OverAddress };

    ConnectionLimits(std::size_t total, std::size_t perAddress);

    // Admitted: counted until release() with the same address.
    Admission admit(const std::string &address);
    void release(const std::string &address);

    std::size_t open() const;
    std::size_t total() const { return m_total; }
    std::size_t perAddress() const { return m_perAddress; }

private:
    const std::size_t m_total;
    const std::size_t m_perAddress;
    mutable std::mutex m_mutex;
    std::size_t m_open = 0;
    std::unordered_map<std::string, std::size_t> m_byAddress; // only while m_perAddress is set
};

} // namespace graphd
