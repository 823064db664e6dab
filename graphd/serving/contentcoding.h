#pragma once

#include <string>
#include <string_view>

namespace graphd {

// The codings an answer's body may go out in.
enum class ContentCoding { Identity, Gzip };

// The coding to send, from the request's Accept-Encoding value (several
// lines joined with ", "; absent: empty). gzip goes out when the client
// gives it a weight above zero ("gzip", "x-gzip" or "*" without its own
// entry) at least as high as identity's; otherwise identity, which is also
// the answer when identity itself is refused and gzip is too.
ContentCoding negotiateCoding(std::string_view acceptEncoding);

// Whether a body of this content type is worth compressing: text and SVG,
// not PNG or PDF, whose bytes are compressed already.
bool isCompressible(std::string_view contentType);

// The body as one gzip member (RFC 1952). Throws std::bad_alloc when the
// compressor cannot be made.
std::string gzipCompressed(std::string_view body);

// The ETag of the body in a coding: the identity tag itself, or the same
// tag with "-gzip" inside its quotes, so a cache never takes one for the other.
std::string etagOfCoding(std::string_view identityEtag, ContentCoding coding);

} // namespace graphd
