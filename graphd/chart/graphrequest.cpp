/*
 * Reads a /graph query string into either a GraphRequest or a RequestProblem that carries a
 * message. It also builds a canonical key for a request. splitQuery cuts the query at '&' before
 * percent-decoding each key and value. parseGraphQuery then settles the answer format and runs a
 * fixed list of readers. The first reader to report a problem ends the parse. Each reader fills
 * its part of the request in place. canonicalRequestKey spells equal requests one way.
 */
#include "graphrequest.h"

#include "day.h"
#include "domain.h"
#include "text.h"
#include "utf8.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace graphd {

namespace {

// Columns are the format, its query name, its content type, whether it is a picture, and whether
// the name goes into the canonical key. PNG is the only entry left out of the key.
constexpr std::array<FormatInfo, 5> kFormats = {{
    {AnswerFormat::Png, "png", "image/png", true, false},
    {AnswerFormat::Svg, "svg", "image/svg+xml", true, true},
    {AnswerFormat::Pdf, "pdf", "application/pdf", true, true},
    {AnswerFormat::Csv, "csv", "text/csv; charset=utf-8", false, true},
    {AnswerFormat::Json, "json", "application/json", false, true},
}};

} // namespace

// A format not found in the table falls back to the first entry, PNG.
const FormatInfo &formatInfo(AnswerFormat format)
{
    for (const FormatInfo &info : kFormats)
        if (info.format == format)
            return info;
    return kFormats.front();
}

// Case-insensitive, so "SVG" and "svg" name the same entry. Returns nullptr for an unknown name.
const FormatInfo *formatNamed(std::string_view name)
{
    const std::string lower = lowerAscii(std::string(name));
    for (const FormatInfo &info : kFormats)
        if (info.name == lower)
            return &info;
    return nullptr;
}

// Joins the names with commas and a final "or", giving "png, svg, pdf, csv or json".
std::string formatNames()
{
    std::string names;
    for (std::size_t i = 0; i < kFormats.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == kFormats.size() ? " or " : ", ") + std::string(kFormats[i].name);
    return names;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decoding happens after splitting, so "%26" becomes a literal '&' inside a key or value. A
// decoded byte may be any value, including NUL. "%4" at the end of the text, or '%' followed by a
// non-hex character, is kept as it stands.
std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // A stray '%' stands for itself, as a browser would send it.
            out += c;
        }
    }
    return out;
}

// The value of the first pair with this key, if any.
std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>> &pairs,
                                      std::string_view key)
{
    // Only the first pair with a key counts. Later duplicates are ignored.
    for (const auto &[k, v] : pairs)
        if (k == key)
            return v;
    return std::nullopt;
}

struct SizeReading
{
    std::optional<int> value;
    std::string problem;
};

// Returns either a value within minimum..maximum or a message naming the key. An empty value is
// treated the same as a missing one.
SizeReading readDimension(const std::vector<std::pair<std::string, std::string>> &pairs, std::string_view key,
                          std::string_view name, std::string_view unit, int minimum, int maximum)
{
    const auto raw = firstValue(pairs, key);
    if (!raw || raw->empty())
        return {std::nullopt, std::string(name) + " (" + std::string(key) + ") is missing"};
    const auto value = parseWholeNumber(*raw);
    if (!value)
        return {std::nullopt,
                std::string(name) + " must be a whole number of " + std::string(unit) + ", not " + quoted(*raw)};
    if (*value < minimum || *value > maximum)
        return {std::nullopt, std::string(name) + " must be between " + std::to_string(minimum) + " and " +
                                  std::to_string(maximum) + " " + std::string(unit)};
    return {value, {}};
}

struct DayReading
{
    std::optional<int> day;
    std::string problem;
};

// An empty value is no value: a plain form sends its blank date fields.
DayReading readDay(const std::vector<std::pair<std::string, std::string>> &pairs, std::string_view key)
{
    // A missing or empty date returns no day and no problem. Only a non-empty value that
    // parseIsoDay rejects is an error.
    const auto raw = firstValue(pairs, key);
    if (!raw || raw->empty())
        return {};
    if (const auto day = parseIsoDay(*raw))
        return {day, {}};
    return {std::nullopt, std::string(key) + " must be a date as YYYY-MM-DD, not " + quoted(*raw)};
}

} // namespace

int periodFirstDay(int lastDay, int count, PeriodUnit unit)
{
    // The +1 makes the span end exactly on lastDay and cover count units inclusively. One month
    // back from a day D starts on the day after D minus one month.
    const int start = unit == PeriodUnit::Months ? addMonths(lastDay, -count) : addYears(lastDay, -count);
    return start + 1;
}

std::optional<std::string> rangeProblem(int firstDay, int lastDay)
{
    if (firstDay > lastDay)
        return "from " + isoDay(firstDay) + " is after until " + isoDay(lastDay);
    // The longest allowed range is measured with the same rule, counting kMaxSpanYears years back
    // from lastDay.
    if (firstDay < periodFirstDay(lastDay, kMaxSpanYears, PeriodUnit::Years))
        return "the range " + isoDay(firstDay) + " to " + isoDay(lastDay) + " is longer than " +
               std::to_string(kMaxSpanYears) + " years";
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> splitQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The <= lets a final piece after the last '&' (or the whole query if there is no '&') be
    // read. Empty pieces from "&&" or a trailing '&' are skipped. A piece with no '=' gets an
    // empty value.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            if (equals == std::string_view::npos)
                pairs.emplace_back(percentDecode(piece), std::string());
            else
                pairs.emplace_back(percentDecode(piece.substr(0, equals)), percentDecode(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

namespace {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Every key a /graph query may carry; the viewer's are w, h, r, y and u.
constexpr std::array<std::string_view, 14> kKnownKeys = {"w",      "h",     "r",      "y",     "u",     "from", "until",
                                                         "format", "title", "legend", "theme", "scale", "ymin", "ymax"};

// Reports only the first unknown key, in query order.
std::optional<std::string> unknownKeyProblem(const QueryPairs &pairs)
{
    for (const auto &[key, value] : pairs)
        if (std::find(kKnownKeys.begin(), kKnownKeys.end(), key) == kKnownKeys.end())
            return "unknown key " + quoted(key) +
                   ": the keys are w, h, r, from, until, u, y, format, title, legend, "
                   "theme, scale, ymin and ymax";
    return std::nullopt;
}

// Counts code points correctly only for valid UTF-8. readStyle checks validity before it calls
// this.
std::size_t codePointCount(std::string_view text)
{
    // Continuation bytes start no character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// w and h: needed for a picture; for a text format checked when given.
std::optional<std::string> readSize(const QueryPairs &pairs, GraphRequest &request, RequestProblem &problem)
{
    // A text format given neither w nor h keeps the request's default size. Giving either one
    // makes both required and range-checked.
    const FormatInfo &format = formatInfo(problem.format);
    if (!format.picture && !firstValue(pairs, "w") && !firstValue(pairs, "h"))
        return std::nullopt;
    // A PDF page is measured in points, a picture in pixels.
    const std::string_view sizeUnit = problem.format == AnswerFormat::Pdf ? "points" : "pixels";
    // Both dimensions are read before either is reported, and a width problem wins over a height
    // problem.
    const SizeReading width = readDimension(pairs, "w", "width", sizeUnit, kMinWidth, kMaxWidth);
    const SizeReading height = readDimension(pairs, "h", "height", sizeUnit, kMinHeight, kMaxHeight);
    if (!width.value)
        return width.problem;
    if (!height.value)
        return height.problem;
    // The size is copied into the problem too, so a problem found by a later reader carries the
    // requested size.
    problem.width = request.width = *width.value;
    problem.height = request.height = *height.value;
    return std::nullopt;
}

std::optional<std::string> readPeriod(const QueryPairs &pairs, GraphRequest &request)
{
    const auto period = firstValue(pairs, "r");
    if (!period || period->empty())
        return request.lastDay ? "until needs a period r (such as 10m) or a from date" : "period (r) is missing";
    // The last character is the unit and the rest is the count. For example, "10m" gives 10
    // months, while "10" is rejected for having no unit.
    const char unit = period->back();
    if (unit >= '0' && unit <= '9')
        return "period " + quoted(*period) + " needs a unit: m (months) or y (years)";
    const auto count = parseWholeNumber(period->substr(0, period->size() - 1));
    if (!count)
        return "period must be a count and a unit such as 10m or 2y, not " + quoted(*period);
    if (unit == 'm' || unit == 'M')
        request.periodUnit = PeriodUnit::Months;
    else if (unit == 'y' || unit == 'Y')
        request.periodUnit = PeriodUnit::Years;
    else
        return "unknown period unit " + quoted(std::string(1, unit)) + ": use m (months) or y (years)";
    // The count limit depends on the unit: kMaxSpanYears * 12 for months, kMaxSpanYears for years.
    const int maxCount = request.periodUnit == PeriodUnit::Months ? kMaxSpanYears * 12 : kMaxSpanYears;
    if (*count < 1 || *count > maxCount)
        return "period must be from 1 month to " + std::to_string(kMaxSpanYears) + " years (" +
               std::to_string(kMaxSpanYears * 12) + "m)";
    request.periodCount = static_cast<int>(*count);
    return std::nullopt;
}

// from, until and r: the days shown.
std::optional<std::string> readSpan(const QueryPairs &pairs, GraphRequest &request)
{
    // A bad from= is reported before a bad until=.
    const DayReading from = readDay(pairs, "from");
    const DayReading until = readDay(pairs, "until");
    for (const DayReading *reading : {&from, &until})
        if (!reading->problem.empty())
            return reading->problem;
    request.firstDay = from.day;
    request.lastDay = until.day;
    // With a first day the period has nothing to say.
    if (!request.firstDay) {
        // The period is read only without from=, so r is neither required nor checked when from is
        // given. Without until=, the range stays relative, with firstDay unset.
        if (auto wrong = readPeriod(pairs, request))
            return wrong;
        // Counted back from until=, the range is as fixed as from..until.
        if (request.lastDay)
            request.firstDay = periodFirstDay(*request.lastDay, request.periodCount, request.periodUnit);
    }
    // The range is checked only when both ends are known.
    if (request.firstDay && request.lastDay)
        return rangeProblem(*request.firstDay, *request.lastDay);
    return std::nullopt;
}

// One of a few words, in any case; `names` and `values` run in step.
template <typename Value, std::size_t N>
std::optional<std::string> readChoice(const QueryPairs &pairs, std::string_view key,
                                      const std::array<std::string_view, N> &names, const std::array<Value, N> &values,
                                      Value &out)
{
    const auto raw = firstValue(pairs, key);
    if (!raw || raw->empty())
        return std::nullopt;
    // Only the first pair counts, and case does not matter. An empty value leaves `out` at its
    // default.
    const std::string word = lowerAscii(*raw);
    for (std::size_t i = 0; i < N; ++i)
        if (word == names[i]) {
            out = values[i];
            return std::nullopt;
        }
    std::string choices;
    for (std::size_t i = 0; i < N; ++i)
        choices += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(names[i]);
    return std::string(key) + " must be " + choices + ", not " + quoted(*raw);
}

std::optional<std::string> readRankBound(const QueryPairs &pairs, std::string_view key, std::optional<int> &out)
{
    const auto raw = firstValue(pairs, key);
    if (!raw || raw->empty())
        return std::nullopt;
    // Ranks run from 1 to kMaxRank. Anything else, including a non-number, is rejected with the
    // raw text quoted.
    const auto value = parseWholeNumber(*raw);
    if (!value || *value < 1 || *value > kMaxRank)
        return std::string(key) + " must be a rank from 1 to " + std::to_string(kMaxRank) + ", not " + quoted(*raw);
    out = static_cast<int>(*value);
    return std::nullopt;
}

std::optional<std::string> readStyle(const QueryPairs &pairs, ChartStyle &style)
{
    if (const auto title = firstValue(pairs, "title")) {
        // The title is trimmed before it is checked. Validity is checked before length, because
        // codePointCount relies on valid UTF-8.
        style.title = std::string(trimmed(*title));
        if (!isValidUtf8(style.title))
            return "title must be UTF-8 text";
        if (codePointCount(style.title) > static_cast<std::size_t>(kMaxTitleCharacters))
            return "title is too long (at most " + std::to_string(kMaxTitleCharacters) + " characters)";
    }
    if (auto wrong = readChoice(pairs, "legend", std::array<std::string_view, 3>{"bottom", "right", "off"},
                                std::array{LegendPlace::Bottom, LegendPlace::Right, LegendPlace::Off}, style.legend))
        return wrong;
    if (auto wrong = readChoice(pairs, "theme", std::array<std::string_view, 2>{"light", "dark"},
                                std::array{ChartTheme::Light, ChartTheme::Dark}, style.theme))
        return wrong;
    if (auto wrong = readChoice(pairs, "scale", std::array<std::string_view, 2>{"log", "linear"},
                                std::array{RankScale::Log, RankScale::Linear}, style.scale))
        return wrong;
    // ymin bounds topRank and ymax bounds bottomRank.
    for (const auto &[key, bound] : {std::pair{"ymin", &style.topRank}, std::pair{"ymax", &style.bottomRank}})
        if (auto wrong = readRankBound(pairs, key, *bound))
            return wrong;
    // Equal bounds are rejected: ymin must be strictly smaller than ymax.
    if (style.topRank && style.bottomRank && *style.topRank >= *style.bottomRank)
        return "ymin " + std::to_string(*style.topRank) + " must be a better (smaller) rank than ymax " +
               std::to_string(*style.bottomRank);
    return std::nullopt;
}

std::optional<std::string> readDomains(const QueryPairs &pairs, GraphRequest &request)
{
    int given = 0;
    // Every non-empty u= pair counts toward `given`, but only the first kMaxDomains names are
    // kept. A too-long name stops the parse right away, before the count is checked. A name that
    // normalizes to empty is skipped silently.
    for (const auto &[key, value] : pairs) {
        if (key != "u")
            continue;
        const std::string typed(trimmed(value));
        if (typed.empty())
            continue;
        // The name's length is the site's, without the scheme, "www." or path
        // set around it (the target's own limit bounds what is typed).
        std::string domain = normalizeDomain(typed);
        if (domain.size() > static_cast<std::size_t>(kMaxDomainLength))
            return "domain " + quoted(typed) + " is too long (at most " + std::to_string(kMaxDomainLength) +
                   " characters)";
        if (domain.empty())
            continue;
        ++given;
        if (request.domains.size() < static_cast<std::size_t>(kMaxDomains))
            request.domains.push_back(std::move(domain));
    }
    if (given == 0)
        return "no domain given: add one or more u=site.com";
    if (given > kMaxDomains)
        return "too many domains: " + std::to_string(given) + " given, at most " + std::to_string(kMaxDomains);
    return std::nullopt;
}

} // namespace

GraphQueryResult parseGraphQuery(std::string_view query)
{
    // The length is checked before any splitting, and this problem alone uses status 414.
    if (query.size() > kMaxQueryLength)
        return RequestProblem{414, "request address is too long (at most " + std::to_string(kMaxQueryLength) +
                                       " characters)"};
    const QueryPairs pairs = splitQuery(query);
    RequestProblem problem;
    // The format first, so that whatever is wrong below is said in it.
    std::optional<std::string> formatProblem;
    // The format is applied at once, but an unknown format's message is held back until its turn
    // among the readers. The problem keeps the default format in that case.
    if (const auto format = firstValue(pairs, "format")) {
        if (const FormatInfo *known = formatNamed(*format))
            problem.format = known->format;
        else
            formatProblem = "unknown format " + quoted(*format) + ": use " + formatNames();
    }
    GraphRequest request;
    request.format = problem.format;
    // The viewer always sends y=r; a request without it means the same.
    const auto kind = firstValue(pairs, "y");
    const std::optional<std::string> kindProblem =
        kind && lowerAscii(*kind) != "r"
            ? std::optional<std::string>("unknown graph kind " + quoted(*kind) + ": only y=r (rank) is drawn")
            : std::nullopt;
    using Reader = std::function<std::optional<std::string>()>;
    // The readers run in this order, and the first message returned becomes the problem. Size is
    // read first so that any later problem carries the size. Unknown keys come before span, kind,
    // format, style and domains.
    const std::array<Reader, 7> readers = {[&] { return readSize(pairs, request, problem); },
                                           [&] { return unknownKeyProblem(pairs); },
                                           [&] { return readSpan(pairs, request); },
                                           [&] { return kindProblem; },
                                           [&] { return formatProblem; },
                                           [&] { return readStyle(pairs, request.style); },
                                           [&] { return readDomains(pairs, request); }};
    for (const Reader &reader : readers) {
        if (auto wrong = reader()) {
            problem.message = std::move(*wrong);
            return problem;
        }
    }
    return request;
}

namespace {

// The style keys that differ from their defaults, each spelled one way.
std::string styleKey(const ChartStyle &style)
{
    // The title is length-prefixed so that an '&' in it cannot imitate another pair. Each default
    // value is left out.
    std::string key;
    if (!style.title.empty())
        key += "&title=" + std::to_string(style.title.size()) + ":" + style.title;
    if (style.legend != LegendPlace::Bottom)
        key += style.legend == LegendPlace::Right ? "&legend=right" : "&legend=off";
    if (style.theme == ChartTheme::Dark)
        key += "&theme=dark";
    if (style.scale == RankScale::Linear)
        key += "&scale=linear";
    if (style.topRank)
        key += "&ymin=" + std::to_string(*style.topRank);
    if (style.bottomRank)
        key += "&ymax=" + std::to_string(*style.bottomRank);
    return key;
}

} // namespace

std::string canonicalRequestKey(const GraphRequest &request)
{
    // A text answer does not depend on the picture's size.
    std::string key = "w=" + std::to_string(request.width) + "&h=" + std::to_string(request.height);
    // A text format replaces the size part with "text", so requests that differ only in w and h
    // share a key.
    if (!formatInfo(request.format).picture)
        key = "text";
    // A span from from= and one derived from until= and r both become from..until here, so the two
    // spellings share a key.
    if (request.firstDay) {
        // until=...&r=... is stored as the from..until it names.
        key += "&from=" + isoDay(*request.firstDay);
        if (request.lastDay)
            key += "&until=" + isoDay(*request.lastDay);
    } else {
        // A relative span is stored as its count and unit, such as "&r=10m".
        key += "&r=" + std::to_string(request.periodCount) + (request.periodUnit == PeriodUnit::Months ? "m" : "y");
    }
    key += "&y=r";
    if (formatInfo(request.format).inCacheKey)
        key += "&format=" + std::string(formatInfo(request.format).name);
    key += styleKey(request.style);
    // Domains are appended in the order they were given.
    for (const std::string &domain : request.domains) {
        // Length-prefixed, so that a decoded '&' inside a domain cannot fake a pair.
        key += "&u=" + std::to_string(domain.size()) + ":";
        key += domain;
    }
    return key;
}

} // namespace graphd
