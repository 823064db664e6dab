/*
 * Builds a Content-Security-Policy that lets a page run only the inline scripts and styles whose
 * SHA-256, taken by hashSources from the exact page text, is listed, and blocks everything else
 * except same-origin images, connections and forms.
 */
#include "pagepolicy.h"

#include "sha256.h"

namespace graphd {

namespace {

// "'sha256-...'" for the text of each block `open`...`close` in `html`.
std::string hashSources(std::string_view html, std::string_view open, std::string_view close)
{
    std::string sources;
    // Only bare tags match, so a <script> with attributes is not hashed; an opening tag without
    // its closing tag ends the scan.
    for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
        const std::size_t start = at + open.size();
        const std::size_t end = html.find(close, start);
        if (end == std::string_view::npos)
            break;
        const auto digest = sha256(html.substr(start, end - start));
        sources += " 'sha256-" + base64(digest.data(), digest.size()) + "'";
        at = end + close.size();
    }
    // A page with no such block gets 'none', for example "style-src 'none'".
    return sources.empty() ? " 'none'" : sources;
}

} // namespace

std::string contentSecurityPolicyFor(std::string_view html)
{
    return "default-src 'none'; script-src" + hashSources(html, "<script>", "</script>") + "; style-src" +
           hashSources(html, "<style>", "</style>") +
           "; img-src 'self'; connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

} // namespace graphd
