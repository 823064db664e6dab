#include "hugepageallocator.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace graphd {

namespace {

// Whole huge pages: the system then starts the mapping on a huge-page boundary.
std::size_t wholeHugePages(std::size_t bytes)
{
    return (bytes + kHugePageBlockMinimum - 1) / kHugePageBlockMinimum * kHugePageBlockMinimum;
}

} // namespace

void *allocateHugePageBlock(std::size_t bytes)
{
#if defined(__linux__)
    // The advice is only a wish: without huge pages the block is plain memory.
    void *block = mmap(nullptr, wholeHugePages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    madvise(block, wholeHugePages(bytes), MADV_HUGEPAGE);
    return block;
#else
    void *block = std::calloc(1, bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
#endif
}

void releaseHugePageBlock(void *block, std::size_t bytes)
{
#if defined(__linux__)
    munmap(block, wholeHugePages(bytes));
#else
    (void)bytes;
    std::free(block);
#endif
}

} // namespace graphd
