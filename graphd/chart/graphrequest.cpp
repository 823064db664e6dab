#include "graphrequest.h"

#include "day.h"
#include "domain.h"
#include "text.h"

#include <optional>

namespace graphd {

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
    const auto raw = firstValue(pairs, key);
    if (!raw || raw->empty())
        return {};
    if (const auto day = parseIsoDay(*raw))
        return {day, {}};
    return {std::nullopt, std::string(key) + " must be a date as YYYY-MM-DD, not " + quoted(*raw)};
}

} // namespace

std::optional<AnswerFormat> formatNamed(const std::string &name)
{
    if (name == "png")
        return AnswerFormat::Png;
    if (name == "svg")
        return AnswerFormat::Svg;
    if (name == "pdf")
        return AnswerFormat::Pdf;
    if (name == "csv")
        return AnswerFormat::Csv;
    if (name == "json")
        return AnswerFormat::Json;
    return std::nullopt;
}

int periodFirstDay(int lastDay, int count, PeriodUnit unit)
{
    const int start = unit == PeriodUnit::Months ? addMonths(lastDay, -count) : addYears(lastDay, -count);
    return start + 1;
}

std::optional<std::string> rangeProblem(int firstDay, int lastDay)
{
    if (firstDay > lastDay)
        return "from " + isoDay(firstDay) + " is after until " + isoDay(lastDay);
    if (firstDay < periodFirstDay(lastDay, kMaxSpanYears, PeriodUnit::Years))
        return "the range " + isoDay(firstDay) + " to " + isoDay(lastDay) + " is longer than " +
               std::to_string(kMaxSpanYears) + " years";
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> splitQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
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

GraphQueryResult parseGraphQuery(std::string_view query)
{
    if (query.size() > kMaxQueryLength)
        return RequestProblem{414, "request address is too long (at most " + std::to_string(kMaxQueryLength) +
                                       " characters)"};

    const auto pairs = splitQuery(query);
    RequestProblem problem;

    // The format first, so that whatever is wrong below is said in it.
    std::string formatProblem;
    if (const auto format = firstValue(pairs, "format")) {
        if (const auto known = formatNamed(lowerAscii(*format)))
            problem.format = *known;
        else
            formatProblem = "unknown format " + quoted(*format) + ": use png, svg, pdf, csv or json";
    }

    // A PDF page is measured in points, a picture in pixels.
    const std::string_view sizeUnit = problem.format == AnswerFormat::Pdf ? "points" : "pixels";
    const SizeReading width = readDimension(pairs, "w", "width", sizeUnit, kMinWidth, kMaxWidth);
    const SizeReading height = readDimension(pairs, "h", "height", sizeUnit, kMinHeight, kMaxHeight);
    if (width.value && height.value) {
        problem.width = *width.value;
        problem.height = *height.value;
    }

    if (!width.value) {
        problem.message = width.problem;
        return problem;
    }
    if (!height.value) {
        problem.message = height.problem;
        return problem;
    }

    GraphRequest request;
    request.width = *width.value;
    request.height = *height.value;
    request.format = problem.format;

    const DayReading from = readDay(pairs, "from");
    const DayReading until = readDay(pairs, "until");
    for (const DayReading *reading : {&from, &until}) {
        if (!reading->problem.empty()) {
            problem.message = reading->problem;
            return problem;
        }
    }
    request.firstDay = from.day;
    request.lastDay = until.day;

    // With a first day the period has nothing to say.
    if (!request.firstDay) {
        const auto period = firstValue(pairs, "r");
        if (!period || period->empty()) {
            problem.message =
                request.lastDay ? "until needs a period r (such as 10m) or a from date" : "period (r) is missing";
            return problem;
        }
        const char unit = period->back();
        const std::string countText = period->substr(0, period->size() - 1);
        if (unit >= '0' && unit <= '9') {
            problem.message = "period " + quoted(*period) + " needs a unit: m (months) or y (years)";
            return problem;
        }
        const auto count = parseWholeNumber(countText);
        if (!count) {
            problem.message = "period must be a count and a unit such as 10m or 2y, not " + quoted(*period);
            return problem;
        }
        if (unit == 'm' || unit == 'M') {
            request.periodUnit = PeriodUnit::Months;
        } else if (unit == 'y' || unit == 'Y') {
            request.periodUnit = PeriodUnit::Years;
        } else {
            problem.message = "unknown period unit " + quoted(std::string(1, unit)) + ": use m (months) or y (years)";
            return problem;
        }
        const int maxCount = request.periodUnit == PeriodUnit::Months ? kMaxSpanYears * 12 : kMaxSpanYears;
        if (*count < 1 || *count > maxCount) {
            problem.message = "period must be from 1 month to " + std::to_string(kMaxSpanYears) + " years (" +
                              std::to_string(kMaxSpanYears * 12) + "m)";
            return problem;
        }
        request.periodCount = static_cast<int>(*count);
        // Counted back from until=, the range is as fixed as from..until.
        if (request.lastDay)
            request.firstDay = periodFirstDay(*request.lastDay, request.periodCount, request.periodUnit);
    }
    if (request.firstDay && request.lastDay) {
        if (auto wrong = rangeProblem(*request.firstDay, *request.lastDay)) {
            problem.message = std::move(*wrong);
            return problem;
        }
    }

    // The viewer always sends y=r; a request without it means the same.
    if (const auto kind = firstValue(pairs, "y"); kind && lowerAscii(*kind) != "r") {
        problem.message = "unknown graph kind " + quoted(*kind) + ": only y=r (rank) is drawn";
        return problem;
    }

    if (!formatProblem.empty()) {
        problem.message = std::move(formatProblem);
        return problem;
    }

    int given = 0;
    for (const auto &[key, value] : pairs) {
        if (key != "u")
            continue;
        const std::string typed(trimmed(value));
        if (typed.empty())
            continue;
        // The name's length is the site's, without the scheme, "www." or path
        // set around it (the target's own limit bounds what is typed).
        std::string domain = normalizeDomain(typed);
        if (domain.size() > static_cast<std::size_t>(kMaxDomainLength)) {
            problem.message = "domain " + quoted(typed) + " is too long (at most " + std::to_string(kMaxDomainLength) +
                              " characters)";
            return problem;
        }
        if (domain.empty())
            continue;
        ++given;
        if (request.domains.size() < static_cast<std::size_t>(kMaxDomains))
            request.domains.push_back(std::move(domain));
    }
    if (given == 0) {
        problem.message = "no domain given: add one or more u=site.com";
        return problem;
    }
    if (given > kMaxDomains) {
        problem.message =
            "too many domains: " + std::to_string(given) + " given, at most " + std::to_string(kMaxDomains);
        return problem;
    }
    return request;
}

std::string canonicalRequestKey(const GraphRequest &request)
{
    std::string key = "w=" + std::to_string(request.width) + "&h=" + std::to_string(request.height);
    if (request.firstDay) {
        // until=...&r=... is stored as the from..until it names.
        key += "&from=" + isoDay(*request.firstDay);
        if (request.lastDay)
            key += "&until=" + isoDay(*request.lastDay);
    } else {
        key += "&r=" + std::to_string(request.periodCount) + (request.periodUnit == PeriodUnit::Months ? "m" : "y");
    }
    key += "&y=r";
    switch (request.format) {
    case AnswerFormat::Png:
        break;
    case AnswerFormat::Csv:
        key += "&format=csv";
        break;
    case AnswerFormat::Json:
        key += "&format=json";
        break;
    case AnswerFormat::Svg:
        key += "&format=svg";
        break;
    case AnswerFormat::Pdf:
        key += "&format=pdf";
        break;
    }
    for (const std::string &domain : request.domains) {
        // Length-prefixed, so that a decoded '&' inside a domain cannot fake a pair.
        key += "&u=" + std::to_string(domain.size()) + ":";
        key += domain;
    }
    return key;
}

} // namespace graphd
