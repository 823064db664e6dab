#pragma once

// What every fuzz target defines, as libFuzzer calls it, and the check a
// target states its properties with.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Each target defines this; it may also define the optional
// `extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)` for set-up
// done once before the first input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzzing {

// A broken property is a crash to the fuzzer, which then keeps the input.
[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

inline std::string_view asText(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

} // namespace fuzzing

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzzing::fail(#condition, __FILE__, __LINE__);                                                           \
    } while (false)
