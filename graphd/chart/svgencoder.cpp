#include "svgencoder.h"

#include "svgpathsharing.h"

#include <QBuffer>
#include <QSvgGenerator>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace graphd {

namespace {

// Coordinates in tenths of a pixel: finer than any antialiased edge shows.
struct GridPoint
{
    long x = 0;
    long y = 0;
};

using Run = std::vector<GridPoint>;

const std::string_view kPolylineOpen = "<polyline fill=\"none\" vector-effect=\"none\" points=\"";
const std::string_view kElementEnd = "/>";

// The numbers of a points="x,y x,y ..." list as grid points.
Run runOf(std::string_view points)
{
    Run run;
    run.reserve(points.size() / 12);
    const char *at = points.data();
    const char *const end = at + points.size();
    double pair[2];
    int filled = 0;
    while (at < end) {
        const auto [next, error] = std::from_chars(at, end, pair[filled]);
        if (error != std::errc()) {
            ++at; // a separator
            continue;
        }
        at = next;
        if (++filled == 2) {
            run.push_back({std::lround(pair[0] * 10), std::lround(pair[1] * 10)});
            filled = 0;
        }
    }
    return run;
}

// Per pixel column: the first, the lowest, the highest and the last point,
// in their order along the run. A line through them covers what the whole
// run covers in that column.
Run keptPerColumn(const Run &run)
{
    Run kept;
    std::size_t start = 0;
    while (start < run.size()) {
        const long column = run[start].x >= 0 ? run[start].x / 10 : -((-run[start].x + 9) / 10);
        std::size_t end = start, lowest = start, highest = start;
        while (end < run.size() && (run[end].x >= 0 ? run[end].x / 10 : -((-run[end].x + 9) / 10)) == column) {
            if (run[end].y < run[lowest].y)
                lowest = end;
            if (run[end].y > run[highest].y)
                highest = end;
            ++end;
        }
        const std::size_t last = end - 1;
        std::size_t picks[4] = {start, std::min(lowest, highest), std::max(lowest, highest), last};
        for (std::size_t i = 0; i < 4; ++i)
            if (i == 0 || picks[i] != picks[i - 1])
                kept.push_back(run[picks[i]]);
        start = end;
    }
    return kept;
}

// Drops repeated points and the middle of three points on one straight
// line in one direction: the stroke is the same without them.
Run withoutStraightMiddles(const Run &run)
{
    Run kept;
    for (const GridPoint &point : run) {
        if (!kept.empty() && kept.back().x == point.x && kept.back().y == point.y)
            continue;
        if (kept.size() >= 2) {
            const GridPoint &a = kept[kept.size() - 2], &b = kept.back();
            const long dx1 = b.x - a.x, dy1 = b.y - a.y, dx2 = point.x - b.x, dy2 = point.y - b.y;
            if (dx1 * dy2 == dy1 * dx2 && dx1 * dx2 + dy1 * dy2 > 0) {
                kept.back() = point;
                continue;
            }
        }
        kept.push_back(point);
    }
    return kept;
}

// A number of tenths as SVG writes it: "12.5", "-.3", "4".
void appendTenths(std::string &out, long tenths)
{
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    if (tenths >= 10 || tenths % 10 == 0)
        out += std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + tenths % 10);
    }
}

// A separator only where the next number would otherwise run on.
void appendNumber(std::string &out, long tenths)
{
    const char previous = out.empty() ? ' ' : out.back();
    const bool needsSpace =
        tenths >= 0 && previous != 'M' && previous != 'm' && previous != 'l' && previous != 'h' && previous != 'v';
    if (needsSpace)
        out += ' ';
    appendTenths(out, tenths);
}

void appendRun(std::string &d, const Run &run, GridPoint &pen)
{
    if (run.empty())
        return;
    d += d.empty() ? 'M' : 'm';
    const GridPoint from = d.size() == 1 ? GridPoint{} : pen;
    appendNumber(d, run[0].x - from.x);
    appendNumber(d, run[0].y - from.y);
    char command = 'm'; // after a move, the next segment names its command
    for (std::size_t i = 1; i < run.size(); ++i) {
        const long dx = run[i].x - run[i - 1].x, dy = run[i].y - run[i - 1].y;
        const char wanted = dy == 0 ? 'h' : dx == 0 ? 'v' : 'l';
        if (wanted != command) {
            d += wanted;
            command = wanted;
        }
        if (wanted != 'v')
            appendNumber(d, dx);
        if (wanted != 'h')
            appendNumber(d, dy);
    }
    pen = run.back();
}

// The lines of `gap` (a lone day's dot, one element a line) not in `kept`
// yet: a dot drawn twice in one place shows as once.
void appendNewElements(std::string &kept, std::string_view gap)
{
    while (!gap.empty()) {
        const std::size_t lineEnd = gap.find('\n');
        const std::string_view line = gap.substr(0, lineEnd);
        gap = lineEnd == std::string_view::npos ? std::string_view() : gap.substr(lineEnd + 1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        if (kept.empty())
            kept = "\n";
        if (kept.find('\n' + std::string(line) + '\n') == std::string::npos)
            kept.append(line).append("\n");
    }
}

// The end of the group holding `from`: the next "</g>", or a group opened before it.
std::size_t groupEnd(const std::string &svg, std::size_t from)
{
    return std::min({svg.find("</g>", from), svg.find("<g ", from), svg.find("<g>", from), svg.size()});
}

struct Edit
{
    std::size_t start;
    std::size_t end;
    std::string replacement;
};

bool onlySpace(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A tag's attributes in their order.
Attributes attributesOf(std::string_view tag)
{
    Attributes attributes;
    std::size_t at = tag.find(' ');
    while (at != std::string_view::npos) {
        const std::size_t equals = tag.find("=\"", at);
        if (equals == std::string_view::npos)
            break;
        const std::size_t close = tag.find('"', equals + 2);
        if (close == std::string_view::npos)
            break;
        std::string_view name = tag.substr(at, equals - at);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\n' || name.front() == '\r'))
            name.remove_prefix(1);
        attributes.emplace_back(name, tag.substr(equals + 2, close - equals - 2));
        at = close + 1;
    }
    return attributes;
}

// What a group inherits from the groups around it (outermost first), with
// SVG's own initial opacities; fonts are left out, as they may be dropped.
Attributes inheritedFrom(const std::string &svg, const std::vector<std::size_t> &ancestors)
{
    Attributes inherited = {{"fill-opacity", "1"}, {"stroke-opacity", "1"}};
    for (const std::size_t start : ancestors)
        for (const auto &[name, value] :
             attributesOf(std::string_view(svg).substr(start, svg.find('>', start) - start)))
            if (!name.starts_with("font-") && name != "transform") {
                const auto same = std::find_if(inherited.begin(), inherited.end(),
                                               [&name = name](const auto &entry) { return entry.first == name; });
                if (same == inherited.end())
                    inherited.emplace_back(name, value);
                else
                    same->second = value;
            }
    return inherited;
}

// A group's opening tag without what changes nothing: the identity
// transform, font attributes where no text inherits them, what the group
// would inherit anyway, runs of spaces.
std::string compactGroupTag(std::string_view tag, bool holdsText, const Attributes &inherited)
{
    std::string out;
    std::size_t at = 0;
    while (at < tag.size()) {
        const char c = tag[at];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            ++at;
            continue;
        }
        const std::size_t equals = tag.find("=\"", at);
        const std::size_t space = tag.find_first_of(" \n>", at);
        if (equals == std::string_view::npos || equals > space) {
            out += c;
            ++at;
            continue;
        }
        const std::size_t close = tag.find('"', equals + 2);
        if (close == std::string_view::npos)
            return std::string(tag);
        const std::string_view name = tag.substr(at, equals - at);
        const std::string_view attribute = tag.substr(at, close + 1 - at);
        const std::string_view value = tag.substr(equals + 2, close - equals - 2);
        const bool inheritedAnyway = std::find(inherited.begin(), inherited.end(),
                                               std::pair<std::string, std::string>(name, value)) != inherited.end();
        const bool useless = attribute == "transform=\"matrix(1,0,0,1,0,0)\"" ||
                             (!holdsText && name.starts_with("font-")) || inheritedAnyway;
        if (!useless)
            out.append(attribute);
        at = close + 1;
    }
    // No space before the tag's end.
    const std::size_t end = out.rfind(" >");
    if (end != std::string::npos && end + 2 == out.size())
        out.erase(end, 1);
    return out;
}

// Whether some text in the group takes its font from the group: the
// generator gives each text its own, so usually none does.
bool inheritsFont(std::string_view body)
{
    std::size_t at = 0;
    while ((at = body.find("<text", at)) != std::string_view::npos) {
        const std::size_t end = body.find('>', at);
        if (body.substr(at, end - at).find("font-family=") == std::string_view::npos)
            return true;
        at = end;
    }
    return false;
}

// Blank lines between elements dropped and the space before a tag's end
// removed; a text's own content stays as it is.
std::string squeezedSpace(const std::string &svg)
{
    std::string out;
    out.reserve(svg.size());
    std::size_t at = 0;
    while (at < svg.size()) {
        const char c = svg[at];
        if (c == '>' || c == '\n') {
            const std::size_t next = svg.find_first_not_of(" \t\r\n", at + 1);
            const std::string_view run =
                std::string_view(svg).substr(at + 1, next == std::string::npos ? 0 : next - at - 1);
            out += c;
            if (next != std::string::npos && svg[next] == '<' && run.find('\n') != std::string_view::npos) {
                if (c != '\n')
                    out += '\n';
                at = next;
                continue;
            }
            if (next != std::string::npos && svg[next] == '>' && c == '\n') {
                out.pop_back(); // "... \n >": the tag's end moves up
                while (!out.empty() && out.back() == ' ')
                    out.pop_back();
                at = next;
                continue;
            }
            ++at;
            continue;
        }
        if (c == ' ' && at + 1 < svg.size() && svg[at + 1] == '\n') {
            const std::size_t next = svg.find_first_not_of(" \t\r\n", at);
            if (next != std::string::npos && svg[next] == '>') {
                at = next; // the same inside a tag
                continue;
            }
        }
        out += c;
        ++at;
    }
    return out;
}

} // namespace

std::string compactSvgGroups(const std::string &svg)
{
    std::vector<Edit> edits;
    std::vector<std::size_t> open; // where each group still open starts
    std::size_t at = 0;
    while ((at = svg.find("<", at)) != std::string::npos) {
        const std::string_view rest = std::string_view(svg).substr(at);
        if (rest.starts_with("<g ") || rest.starts_with("<g>")) {
            open.push_back(at);
            ++at;
            continue;
        }
        if (!rest.starts_with("</g>") || open.empty()) {
            ++at;
            continue;
        }
        const std::size_t start = open.back();
        open.pop_back();
        const std::size_t tagEnd = svg.find('>', start) + 1;
        const std::string_view body = std::string_view(svg).substr(tagEnd, at - tagEnd);
        if (onlySpace(body))
            edits.push_back({start, at + 4, ""});
        else
            edits.push_back({start, tagEnd,
                             compactGroupTag(std::string_view(svg).substr(start, tagEnd - start), inheritsFont(body),
                                             inheritedFrom(svg, open))});
        at += 4;
    }
    // Inner groups close first: in the document's order the outer tag comes first.
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.start < b.start; });
    std::string out;
    out.reserve(svg.size());
    std::size_t copied = 0;
    for (const Edit &edit : edits) {
        out.append(svg, copied, edit.start - copied);
        out.append(edit.replacement);
        copied = edit.end;
    }
    out.append(svg, copied, std::string::npos);
    return squeezedSpace(out);
}

std::string compactSvgLines(const std::string &svg)
{
    std::string out;
    out.reserve(svg.size() / 2);
    std::size_t at = 0;
    while (at < svg.size()) {
        const std::size_t first = svg.find(kPolylineOpen, at);
        if (first == std::string::npos)
            break;
        out.append(svg, at, first - at);
        // Every polyline up to the group's end joins the first one's path;
        // what lies between them (a lone day's dot) stays in its order.
        const std::size_t end = groupEnd(svg, first);
        const std::size_t groupStart = svg.rfind("<g", first);
        // With flat ends a run shrunk to one point draws nothing.
        const bool flatEnds =
            groupStart != std::string::npos &&
            svg.substr(groupStart, svg.find('>', groupStart) - groupStart).find("stroke-linecap=\"butt\"") !=
                std::string::npos;
        std::string d, between;
        GridPoint pen;
        std::size_t next = first;
        while (next != std::string::npos && next < end) {
            const std::size_t pointsStart = next + kPolylineOpen.size();
            const std::size_t quote = svg.find('"', pointsStart);
            const std::size_t close = quote == std::string::npos ? quote : svg.find(kElementEnd, quote);
            if (close == std::string::npos)
                return svg; // not the generator's usual form: left as it is
            const Run kept = withoutStraightMiddles(
                keptPerColumn(runOf(std::string_view(svg).substr(pointsStart, quote - pointsStart))));
            if (kept.size() > 1 || !flatEnds)
                appendRun(d, kept, pen);
            at = close + kElementEnd.size();
            next = svg.find(kPolylineOpen, at);
            if (next != std::string::npos && next < end) {
                appendNewElements(between, std::string_view(svg).substr(at, next - at));
            }
        }
        if (!d.empty())
            out.append("<path fill=\"none\" d=\"").append(d).append("\"/>");
        out.append(between);
    }
    out.append(svg, at, std::string::npos);
    return out;
}

std::string encodeSvg(const Painting &paint, int width, int height, const std::string &title)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(QString::fromStdString(title));
    QPainter painter(&generator);
    paint(painter);
    painter.end();
    std::string svg = buffer.data().toStdString();
    // The generator gives the size in millimetres; a picture's is in pixels.
    const std::size_t open = svg.find("<svg width=\"");
    const std::size_t lineEnd = open == std::string::npos ? open : svg.find('\n', open);
    if (lineEnd != std::string::npos)
        svg.replace(open, lineEnd - open,
                    "<svg width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"");
    return shareRepeatedSvgPaths(compactSvgGroups(compactSvgLines(svg)));
}

} // namespace graphd
