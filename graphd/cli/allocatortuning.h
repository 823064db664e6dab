#pragma once

namespace graphd {

// Keeps the picture-sized buffers of drawing and encoding in the heap once
// freed, instead of handing them back to the kernel after every chart: on
// this kind of machine the fresh pages' faults cost more than drawing the
// chart itself. Also caps the number of malloc arenas, so the memory kept
// does not grow with the worker count. Call once, early in main, before
// any thread starts.
void keepChartBuffersInHeap();

} // namespace graphd
