#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace graphd {

// Blocks of at least this size come from hugePageBlock().
inline constexpr std::size_t kHugePageBlockMinimum = std::size_t{2} << 20;

// Zeroed memory backed by transparent huge pages where the system offers
// them (Linux, in "always" or "madvise" mode); plain memory elsewhere.
// Throws std::bad_alloc.
void *allocateHugePageBlock(std::size_t bytes);
void releaseHugePageBlock(void *block, std::size_t bytes);

// For the importer's per-file arrays of tens of MiB, filled once from start
// to end: with 2 MiB pages filling them takes one page fault per 2 MiB
// instead of one per 4 KiB, which otherwise costs as much as the filling.
// Smaller blocks come from operator new.
template <typename T>
class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U> &) noexcept
    {}

    T *allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBlockMinimum)
            return std::allocator<T>().allocate(count);
        return static_cast<T *>(allocateHugePageBlock(bytes));
    }

    void deallocate(T *block, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBlockMinimum)
            std::allocator<T>().deallocate(block, count);
        else
            releaseHugePageBlock(block, bytes);
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U> &) const noexcept
    {
        return true;
    }
};

} // namespace graphd
