#include "allocatortuning.h"

#include <malloc.h>

namespace graphd {

void keepChartBuffersInHeap()
{
#ifdef M_MMAP_THRESHOLD
    // Up to 32 MiB (glibc's ceiling for this setting) comes from the heap:
    // any chart up to 4000 x 2000 pixels.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
#ifdef M_ARENA_MAX
    // Each arena keeps the buffers of the charts drawn in it; a few arenas
    // are plenty for the few charts drawn at once, whatever the thread count.
    mallopt(M_ARENA_MAX, 4);
#endif
}

} // namespace graphd
