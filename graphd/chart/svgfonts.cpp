/*
 * Replaces each single-family font attribute with the whole fallback list, building the result in
 * a fresh string from the text between matches and moving it back into `svg`.
 */
#include "svgfonts.h"

#include <string_view>

namespace graphd {

void listFallbackFonts(std::string &svg)
{
    constexpr std::string_view kSingle = "font-family=\"DejaVu Sans\"";
    const std::string listed = std::string("font-family=\"") + kSvgFontFamilies + "\"";
    std::string out;
    out.reserve(svg.size() + svg.size() / 8);
    std::size_t from = 0;
    for (std::size_t at = svg.find(kSingle); at != std::string::npos; at = svg.find(kSingle, from)) {
        out.append(svg, from, at - from);
        out += listed;
        from = at + kSingle.size();
    }
    out.append(svg, from, std::string::npos);
    svg = std::move(out);
}

} // namespace graphd
