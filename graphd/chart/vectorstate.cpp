#include "vectorstate.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SITEGAUGE_ZERO_UPPER 1
#endif

namespace graphd {

#if defined(SITEGAUGE_ZERO_UPPER)

namespace {

__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}

bool hasWideRegisters()
{
    // Checks the system saves those registers too, not only that the processor has them.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
}

} // namespace

void releaseWideVectorRegisters()
{
    if (hasWideRegisters())
        zeroUpperHalves();
}

#else

void releaseWideVectorRegisters() {}

#endif

} // namespace graphd
