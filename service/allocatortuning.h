#pragma once

namespace graphd {

// Keeps the picture-sized buffers of drawing and encoding in the heap once
// freed, instead of handing them back to the kernel after every chart: on
// this kind of machine the fresh pages' faults cost more than drawing the
// chart itself. Call once, early in main.
void keepChartBuffersInHeap();

} // namespace graphd
