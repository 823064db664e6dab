/*
 * Shares repeated paths in two passes: the first counts how often each path data of at least
 * kShortestSharedPath bytes occurs, the second copies the document, giving each repeated data's
 * first tag an id and turning its later tags into <use> references. Map keys are views into `svg`,
 * and ids run p0, p1 and on in order of first occurrence.
 */
#include "svgpathsharing.h"

#include <string_view>
#include <unordered_map>

namespace graphd {

namespace {

// The form the line compaction writes every path in.
constexpr std::string_view kPathOpen = "<path fill=\"none\" d=\"";
constexpr std::string_view kPathEnd = "\"/>";

struct Shared
{
    int uses = 0;
    int id = -1; // given at the first occurrence once there are repeats
};

// Calls found(start, data, end) for each path in the compaction's form.
template <typename Found>
void forEachPath(const std::string &svg, Found found)
{
    for (std::size_t at = svg.find(kPathOpen); at != std::string::npos; at = svg.find(kPathOpen, at)) {
        const std::size_t data = at + kPathOpen.size();
        const std::size_t close = svg.find(kPathEnd, data);
        // A path without its closing quote ends the scan; it and everything after it stay as
        // copied text.
        if (close == std::string::npos)
            return;
        found(at, std::string_view(svg).substr(data, close - data), close + kPathEnd.size());
        at = close + kPathEnd.size();
    }
}

} // namespace

std::string shareRepeatedSvgPaths(const std::string &svg)
{
    std::unordered_map<std::string_view, Shared> paths;
    forEachPath(svg, [&](std::size_t, std::string_view data, std::size_t) {
        if (data.size() >= kShortestSharedPath)
            ++paths[data].uses;
    });

    std::string out;
    out.reserve(svg.size());
    std::size_t copied = 0;
    int nextId = 0;
    forEachPath(svg, [&](std::size_t start, std::string_view data, std::size_t end) {
        const auto found = paths.find(data);
        // A skipped tag stays in the pending range from `copied` and is appended later with the
        // text around it.
        if (found == paths.end() || found->second.uses < 2)
            return;
        out.append(svg, copied, start - copied);
        Shared &shared = found->second;
        if (shared.id < 0) {
            shared.id = nextId++;
            out.append("<path id=\"p").append(std::to_string(shared.id)).append("\"");
            // Keeps the tag after "<path", so "<path fill=" becomes "<path id="p0" fill=".
            out.append(svg, start + std::string_view("<path").size(), end - start - std::string_view("<path").size());
        } else {
            out.append("<use xlink:href=\"#p").append(std::to_string(shared.id)).append("\"/>");
        }
        copied = end;
    });
    out.append(svg, copied, std::string::npos);
    return out;
}

} // namespace graphd
