#pragma once

// Inflates a PNG's gathered image data (one zlib stream) into a buffer of
// exactly the size the header gives: never more is written, whatever the
// data claims, and too little is an error.

#include <cstddef>

namespace viewer {

class ImageDataInflater
{
public:
    // 0 when `out` is filled, else libspng's error code for what a streaming
    // decoder would have found: SPNG_EIDAT_TOO_SHORT when the data ends
    // before the picture does, SPNG_EIDAT_STREAM when it is damaged. Data
    // past the picture's end is not looked at, as libspng does not.
    static int inflate(const unsigned char *in, std::size_t inBytes, unsigned char *out, std::size_t outBytes);

private:
    // zlib's streaming inflate, for data libdeflate would not take whole.
    static int inflateStreaming(const unsigned char *in, std::size_t inBytes, unsigned char *out, std::size_t outBytes);
};

} // namespace viewer
