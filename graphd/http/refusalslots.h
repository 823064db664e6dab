#pragma once

#include <atomic>
#include <optional>

namespace graphd {

// Connections over a limit that are still being told so. Bounded, so that
// a flood of them cannot take the files the store needs: past the bound a
// connection is refused at once, without an answer of its own.
class RefusalSlots
{
public:
    // Held by one refused connection until it closes.
    class Slot
    {
    public:
        Slot(Slot &&other) noexcept : m_owner(other.m_owner) { other.m_owner = nullptr; }
        Slot &operator=(Slot &&) = delete;
        Slot(const Slot &) = delete;
        ~Slot();

    private:
        friend class RefusalSlots;
        explicit Slot(RefusalSlots &owner) : m_owner(&owner) {}
        RefusalSlots *m_owner;
    };

    explicit RefusalSlots(unsigned limit) : m_limit(limit) {}
    RefusalSlots(const RefusalSlots &) = delete;
    RefusalSlots &operator=(const RefusalSlots &) = delete;

    // A slot while fewer than the limit are held, else none; safe from
    // any thread.
    std::optional<Slot> tryTake();
    unsigned held() const { return m_held.load(); }

private:
    void release() { --m_held; }

    const unsigned m_limit;
    std::atomic<unsigned> m_held{0};
};

} // namespace graphd
