#pragma once

#include "deflatecodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graphd {

// A literal byte (distance 0) or a repeat of `length` bytes `distance` back.
struct DeflateToken
{
    std::uint16_t length;
    std::uint16_t distance;
};

// A block's tokens and how often each symbol of its two codes is written,
// the end of the block included.
struct DeflateTokens
{
    std::vector<DeflateToken> tokens;
    std::array<std::uint32_t, kDeflateLiteralSymbols> literalFrequencies{};
    std::array<std::uint32_t, kDeflateDistanceSymbols> distanceFrequencies{};
};

// Turns a picture's scanlines into deflate tokens, greedily, a short repeat
// put off by a literal when the next place starts a longer one. The repeats it looks at are the same place in the row
// above (what the PNG `Up` filter would find), the pixel to the left (three bytes back) and the last two places the
// next four bytes were seen, compared 16 bytes at a time; it notes nothing inside a long repeat, so its time follows
// the picture's detail rather than its size.
//
// `rowBytes` is 1 to 32768 (deflate's window).
class RowTokeniser
{
public:
    RowTokeniser(const unsigned char *data, std::size_t size, std::size_t rowBytes);

    DeflateTokens tokens();

private:
    struct Match
    {
        std::size_t length = 0, distance = 0;
    };
    static constexpr std::size_t kShortMatch = 24; // places inside are noted
    static constexpr std::size_t kGoodEnough = 8;  // no lookahead past this
    static constexpr int kHashBits = 15;

    Match matchAt(std::size_t at);
    void consider(std::size_t at, std::size_t distance, std::size_t most, Match &best) const;
    std::uint16_t *slotOf(std::size_t at);
    void noteInside(std::size_t at, std::size_t length);
    void addLiteral(DeflateTokens &out, std::size_t at) const;
    static void addMatch(DeflateTokens &out, const Match &match);

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_rowBytes;
    // The last two places each hash of four bytes was seen, their lowest 16
    // bits: a place 64 KiB further back gives a wrong distance, which the
    // bytes compared then refuse.
    std::vector<std::uint16_t> m_seen;
};

} // namespace graphd
