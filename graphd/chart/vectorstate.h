#pragma once

namespace graphd {

// Marks the upper halves of the processor's wide vector registers unused.
// The raster paint engine's fills leave them in use, and while they are, some
// processors make every 128-bit vector and floating-point instruction of code
// compiled for plain x86-64 wait on them: the wide-line rasteriser ran three
// times slower after a fill. A no-op where there are no such registers.
void releaseWideVectorRegisters();

} // namespace graphd
