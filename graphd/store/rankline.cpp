#include "rankline.h"

#include "domain.h"
#include "text.h"

#include <cstdint>

namespace graphd {

namespace {

bool fail(RankLine &into, std::string reason)
{
    into.error = std::move(reason);
    into.rank = 0;
    into.domain.clear();
    return false;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t codePoint;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            codePoint = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            codePoint = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false; // a continuation byte first, an overlong lead (c0, c1) or beyond f4
        }
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3f);
        }
        if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff))
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

bool parseRankLineInto(std::string_view line, RankLine &into)
{
    into.error.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > maxRankLineBytes)
        return fail(into, "line longer than " + std::to_string(maxRankLineBytes) + " bytes");

    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos)
        return fail(into, "no comma between rank and domain");

    const std::string_view rankField = trimmed(line.substr(0, comma));
    if (rankField.empty())
        return fail(into, "rank is missing");
    const auto parsedRank = parseWholeNumber(rankField);
    if (!parsedRank)
        return fail(into, "rank " + quoted(rankField) + " is not a positive whole number");
    const std::int64_t rank = *parsedRank;
    if (rank > 2'147'483'647)
        return fail(into, "rank is too large");
    if (rank == 0)
        return fail(into, "rank must be 1 or more");

    const std::string_view domainField = line.substr(comma + 1);
    bool ascii = true;
    for (unsigned char c : domainField) {
        if (c == ',')
            return fail(into, "more than two fields (a second comma)");
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return fail(into, "domain holds a control character");
        ascii = ascii && c < 0x80;
    }
    if (!ascii && !isValidUtf8(domainField))
        return fail(into, "domain is not valid UTF-8");

    normalizeDomainInto(domainField, into.domain);
    if (into.domain.empty())
        return fail(into, "domain is empty");
    for (char c : into.domain)
        if (c == ' ' || c == '\t')
            return fail(into, "domain holds a space");

    into.rank = static_cast<int>(rank);
    return true;
}

RankLine parseRankLine(std::string_view line)
{
    RankLine result;
    parseRankLineInto(line, result);
    return result;
}

} // namespace graphd
