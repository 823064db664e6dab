#pragma once

#include <string>

namespace graphd {

// The families an SVG viewer falls back on for the letters DejaVu Sans lacks,
// as the PNG and the PDF are drawn: Noto's, then the viewer's own sans-serif.
inline constexpr const char *kSvgFontFamilies =
    "DejaVu Sans, Noto Sans, Noto Sans CJK KR, Noto Sans CJK JP, Noto Sans CJK SC, sans-serif";

// Gives every font-family="DejaVu Sans" in `svg` the whole list.
void listFallbackFonts(std::string &svg);

} // namespace graphd
