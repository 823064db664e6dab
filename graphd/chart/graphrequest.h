#pragma once

#include "rankpoint.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace graphd {

// Bounds on what one /graph request may ask for: large enough for any real
// screen, small enough that one answer cannot exhaust memory.
inline constexpr int kMinWidth = 120;
inline constexpr int kMaxWidth = 4000;
inline constexpr int kMinHeight = 90;
inline constexpr int kMaxHeight = 4000;
inline constexpr int kMaxDomains = 10;
inline constexpr int kMaxSpanYears = 20;
inline constexpr int kMaxDomainLength = 253;
inline constexpr std::size_t kMaxQueryLength = 8192;
// The picture size for a problem whose request gave no usable size.
inline constexpr int kProblemWidth = 400;
inline constexpr int kProblemHeight = 200;

enum class PeriodUnit { Months, Years };

// What a /graph answer carries: the picture (PNG, SVG or PDF), or the data
// behind it (CSV or JSON).
enum class AnswerFormat { Png, Csv, Json, Svg, Pdf };

// One row of the table of answer formats: everything the service says about
// a format is read from here.
struct FormatInfo
{
    AnswerFormat format;
    std::string_view name;        // as format= spells it, lower case
    std::string_view contentType; // the answer's Content-Type
    bool picture;                 // drawn (w and h needed), or text made from the data
    bool inCacheKey;              // false for the default, so an absent format= shares its entry
};

const FormatInfo &formatInfo(AnswerFormat format);
// The row whose name is `name` (any case), or nullptr.
const FormatInfo *formatNamed(std::string_view name);
// "png, svg, pdf, csv or json", for messages.
std::string formatNames();

// How the ranks run down the chart.
enum class RankScale { Log, Linear };
enum class LegendPlace { Bottom, Right, Off };
enum class ChartTheme { Light, Dark };

inline constexpr int kMaxTitleCharacters = 200;

// How a chart is drawn, beyond its data: the keys title, legend, theme,
// scale, ymin and ymax.
struct ChartStyle
{
    std::string title; // drawn above the plot when not empty
    LegendPlace legend = LegendPlace::Bottom;
    ChartTheme theme = ChartTheme::Light;
    RankScale scale = RankScale::Log;
    std::optional<int> topRank;    // ymin: the best rank at the top of the axis, fitted when absent
    std::optional<int> bottomRank; // ymax: the worst rank at its foot
};

// A /graph request after reading and checking: the chart to draw.
struct GraphRequest
{
    int width = 0; // pixels; points for PDF; 0 for a text format that gave no size
    int height = 0;
    // The span when firstDay is absent: `periodCount` periods ending on the
    // store's newest day.
    int periodCount = 0;
    PeriodUnit periodUnit = PeriodUnit::Months;
    // A fixed range: from= (or counted back from until= by r=) and until=.
    // A firstDay without a lastDay runs to the store's newest day.
    std::optional<int> firstDay;
    std::optional<int> lastDay;
    std::vector<std::string> domains; // normalised, in request order
    AnswerFormat format = AnswerFormat::Png;
    ChartStyle style;

    bool fixedRange() const { return firstDay.has_value(); }
};

// What is wrong with a request, and the picture size and format to say it in.
struct RequestProblem
{
    int status = 400;
    std::string message;
    int width = kProblemWidth;
    int height = kProblemHeight;
    AnswerFormat format = AnswerFormat::Png; // the format asked for, when it could be read
};

using GraphQueryResult = std::variant<GraphRequest, RequestProblem>;

// The query string (after '?') split into percent-decoded key/value pairs in
// their order; '+' decodes to a space as in HTML forms.
std::vector<std::pair<std::string, std::string>> splitQuery(std::string_view query);

// Reads w, h, r, from, until, y, format (png, svg, pdf, csv or json; png when
// absent), the style keys (title, legend, theme, scale, ymin, ymax) and the
// repeated u of a /graph query. Keys may come in any order; a key not among
// these answers 400 naming it; empty domain values are skipped. With from=
// the period r is not read; until= alone needs r= to count back from it.
// csv and json need no w and h (when given they are checked all the same).
GraphQueryResult parseGraphQuery(std::string_view query);

// The first day of the span that ends on lastDay and covers `count` months
// or years: the day after the same date that many periods earlier.
int periodFirstDay(int lastDay, int count, PeriodUnit unit);

// Why firstDay..lastDay cannot be drawn (it runs backwards, or is longer
// than kMaxSpanYears), or nullopt when it can.
std::optional<std::string> rangeProblem(int firstDay, int lastDay);

// The same request spelled one way, so that different spellings of one chart
// share an answer-cache entry.
std::string canonicalRequestKey(const GraphRequest &request);

} // namespace graphd
