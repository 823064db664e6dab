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
// It can follow the rows as they are written: `advance` takes the places
// whose repeats lie in the bytes written so far, so that the rows are read
// while they are still in the processor's caches.
//
// `rowBytes` is 1 to 32768 (deflate's window).
class RowTokeniser
{
public:
    RowTokeniser(const unsigned char *data, std::size_t size, std::size_t rowBytes);

    // The first `written` bytes of the data are final.
    void advance(std::size_t written);
    // All the data is final: the tokens of it all.
    DeflateTokens tokens();

private:
    struct Match
    {
        std::size_t length = 0, distance = 0;
    };
    static constexpr std::size_t kShortMatch = 24; // places inside are noted
    static constexpr std::size_t kGoodEnough = 8;  // no lookahead past this
    static constexpr int kHashBits = 15;
    // How far past a place its tokenising reads: a match from the next place
    // and the four bytes hashed at each place inside it.
    static constexpr std::size_t kReach = kDeflateLongestMatch + 4;

    Match matchAt(std::size_t at);
    void consider(std::size_t at, std::size_t distance, std::size_t most, Match &best) const;
    std::uint16_t *slotOf(std::size_t at);
    void noteInside(std::size_t at, std::size_t length);
    void addLiteral(std::size_t at);
    void addMatch(const Match &match);

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_rowBytes;
    // The last two places each hash of four bytes was seen, their lowest 16
    // bits: a place 64 KiB further back gives a wrong distance, which the
    // bytes compared then refuse.
    std::vector<std::uint16_t> m_seen;
    std::size_t m_at = 0; // the next place to tokenise
    Match m_next;         // the match at m_at, when m_haveNext
    bool m_haveNext = false;
    DeflateTokens m_out;
};

} // namespace graphd
