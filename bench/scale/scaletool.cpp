// The scale benchmark's helper:
//   sitegauge-bench-scale makeday LINES DAY-INDEX FILE [CHURN-PERCENT]
//       writes the made-up list of one day (0 is the first day); with a
//       churn, that percentage of each day's lines are names never listed
//       before
//   sitegauge-bench-scale chart DB LINES RUNS
//       times a 10-domain chart over one year and over twenty years: the
//       store read alone (loadChartData, on one connection and on a new
//       connection each time) and the whole request (parse, read, draw,
//       encode; no answer cache)
//
// The lists: a universe of 1.3 x LINES names, each with a base rank (its
// index). A name sits out runs of three days with probability 0.2, so about
// a tenth of the names drop out or come back each day; the present names are
// ranked by base rank times a day-to-day factor exp(0.1 N(0,1)), and the
// first LINES make the day's list.
//
// With a churn of C %, the list is instead a core of names that stay and the
// newcomers of recent days: each day brings C % x LINES names never seen
// before, ranked between 30 % and 100 % of LINES (new names seldom enter the
// head). Most stay a short while (each further day with probability 1/2),
// 3 % stay long (each further day with probability 0.99). The core is the
// universe's best LINES names by noisy base rank minus as many as there are
// newcomers present, so its tail flickers at the cut; a newcomer cohort's
// names are numbered after the core's, so they spread over the whole name
// order. Day 0 already holds the survivors of kWarmDays earlier cohorts.
#include "chartdata.h"
#include "graphrequest.h"
#include "graphservice.h"
#include "splitmix64.h"
#include "storereader.h"
#include "timings.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kUniverseFactor = 1.3;
constexpr int kRunDays = 3;
constexpr std::uint64_t absentPercent = 20;
constexpr double kNoiseSigma = 0.1;
constexpr int kWarmDays = 30;
constexpr std::uint64_t kLongLivedPercent = 3;
constexpr double kLongLivedStay = 0.99;
constexpr double kNewcomerTop = 0.3; // newcomers are ranked from 30 % of LINES down

std::uint64_t hashOf(std::uint64_t a, std::uint64_t b)
{
    graphd::SplitMix64 mix(a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull));
    return mix.next();
}

// Distinct names by construction: the index written in syllables.
std::string nameOf(std::uint64_t index)
{
    static const char *const syllables[] = {"ka",  "lo",  "mi",  "ne", "tor", "vel", "an", "ist",
                                            "qu",  "rex", "sol", "ba", "zen", "ox",  "pi", "dra",
                                            "mon", "ly",  "ter", "ia", "us",  "ko",  "wa", "fi"};
    static const char *const endings[] = {"com", "com", "com",   "com", "com", "com", "com",  "com", "net", "org",
                                          "io",  "de",  "co.uk", "ru",  "jp",  "fr",  "info", "dev", "app", "com.br"};
    std::string name;
    std::uint64_t rest = index;
    int parts = 0;
    do {
        name += syllables[rest % 24];
        rest /= 24;
        ++parts;
    } while (rest > 0 || parts < 2);
    name += '.';
    name += endings[hashOf(index, 7) % std::size(endings)];
    return name;
}

// A day-to-day factor exp(kNoiseSigma N(0,1)) of one name on one day.
double noiseOf(std::uint64_t index, long dayIndex)
{
    const std::uint64_t noise = hashOf(index, static_cast<std::uint64_t>(dayIndex) * 2 + 1001);
    const double u1 = (static_cast<double>(noise >> 40) + 1) / 16777217.0;
    const double u2 = static_cast<double>(noise & 0xffffff) / 16777216.0;
    return std::exp(kNoiseSigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2));
}

double unitOf(std::uint64_t hash)
{
    return (static_cast<double>(hash >> 11) + 1) / 9007199254740993.0;
}

// Whether a newcomer first listed `age` days ago is still listed.
bool newcomerStays(std::uint64_t index, long age)
{
    const std::uint64_t hash = hashOf(index, 3);
    if (hash % 100 < kLongLivedPercent)
        return std::log(unitOf(hashOf(index, 4))) / std::log(kLongLivedStay) >= static_cast<double>(age);
    // Each further day with probability 1/2: the lowest `age` bits all set.
    return age < 48 && (~hashOf(index, 5) & ((std::uint64_t{1} << age) - 1)) == 0;
}

using ScoredNames = std::vector<std::pair<double, std::uint64_t>>;

ScoredNames churningDay(long lines, long dayIndex, long churnPercent)
{
    const auto cohort = static_cast<std::uint64_t>(lines) * static_cast<std::uint64_t>(churnPercent) / 100;
    const auto firstNewcomer = static_cast<std::uint64_t>(lines * 2);
    ScoredNames present;
    for (long day = -kWarmDays; day <= dayIndex; ++day) {
        const std::uint64_t first = firstNewcomer + static_cast<std::uint64_t>(day + kWarmDays) * cohort;
        for (std::uint64_t i = first; i < first + cohort; ++i) {
            if (!newcomerStays(i, dayIndex - day))
                continue;
            const double base = (kNewcomerTop + (1 - kNewcomerTop) * unitOf(hashOf(i, 6))) * static_cast<double>(lines);
            present.emplace_back(base * noiseOf(i, dayIndex), i);
        }
    }
    const std::size_t newcomers = present.size();
    const auto core = static_cast<std::size_t>(lines) - std::min(newcomers, static_cast<std::size_t>(lines));
    ScoredNames candidates;
    candidates.reserve(static_cast<std::size_t>(lines));
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(lines); ++i)
        candidates.emplace_back(static_cast<double>(i + 1) * noiseOf(i, dayIndex), i);
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<long>(core), candidates.end());
    present.insert(present.end(), candidates.begin(), candidates.begin() + static_cast<long>(core));
    std::sort(present.begin(), present.end());
    return present;
}

ScoredNames flickeringDay(long lines, long dayIndex)
{
    const auto universe = static_cast<std::uint64_t>(lines * kUniverseFactor);
    ScoredNames present;
    present.reserve(universe);
    for (std::uint64_t i = 0; i < universe; ++i) {
        const std::uint64_t phase = hashOf(i, 1) % kRunDays;
        const std::uint64_t run = (static_cast<std::uint64_t>(dayIndex) + phase) / kRunDays;
        if (hashOf(i, run * 2 + 1000) % 100 < absentPercent)
            continue;
        present.emplace_back(static_cast<double>(i + 1) * noiseOf(i, dayIndex), i);
    }
    const auto kept = std::min<std::size_t>(present.size(), static_cast<std::size_t>(lines));
    std::nth_element(present.begin(), present.begin() + static_cast<long>(kept) - 1, present.end());
    present.resize(kept);
    std::sort(present.begin(), present.end());
    return present;
}

int makeDay(long lines, long dayIndex, long churnPercent, const std::string &path)
{
    const ScoredNames present =
        churnPercent > 0 ? churningDay(lines, dayIndex, churnPercent) : flickeringDay(lines, dayIndex);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return 1;
    }
    std::string text;
    for (std::size_t rank = 0; rank < present.size(); ++rank) {
        text += std::to_string(rank + 1);
        text += ',';
        text += nameOf(present[rank].second);
        text += '\n';
        if (text.size() > (1 << 20)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}

// Ten names from the head of the list to its tail.
std::string chartQuery(long lines, const char *period)
{
    std::string query = std::string("w=800&h=400&y=r&r=") + period;
    for (double share : {0.0, 0.00001, 0.0001, 0.001, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9})
        query += "&u=" + nameOf(static_cast<std::uint64_t>(share * static_cast<double>(lines)));
    return query;
}

int chart(const std::string &db, long lines, int runs)
{
    using namespace graphd;
    StoreReader store = StoreReader::open(db);
    for (const char *period : {"1y", "20y"}) {
        const std::string query = chartQuery(lines, period);
        const GraphRequest request = std::get<GraphRequest>(parseGraphQuery(query));
        std::size_t points = 0;
        for (const DomainSeries &series : loadChartData(store, request).series)
            points += series.points.size();
        Timings read, freshRead, whole;
        for (int i = 0; i < runs; ++i)
            read.add(millisecondsOf([&] { (void)loadChartData(store, request); }));
        // A new connection each time: SQLite's page cache is empty, the
        // system's file cache is not.
        for (int i = 0; i < runs; ++i) {
            StoreReader fresh = StoreReader::open(db);
            freshRead.add(millisecondsOf([&] { (void)loadChartData(fresh, request); }));
        }
        GraphService service({db, 0});
        (void)service.answer(query);
        for (int i = 0; i < runs; ++i) {
            GraphAnswer answer;
            whole.add(millisecondsOf([&] { answer = service.answer(query); }));
            if (answer.status != 200) {
                std::fprintf(stderr, "the service answered %d: %s\n", answer.status, answer.problem.c_str());
                return 1;
            }
        }
        std::printf("chart of 10 domains over %s (%zu points), %d runs, ms: min median max\n", period, points, runs);
        printRow("store read (loadChartData)", read);
        printRow("store read, new connection", freshRead);
        printRow("whole request (no answer cache)", whole);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 4 || args.size() == 5) && args[0] == "makeday")
        return makeDay(std::stol(args[1]), std::stol(args[2]), args.size() == 5 ? std::stol(args[4]) : 0, args[3]);
    if (args.size() == 4 && args[0] == "chart") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication application(argc, argv);
        try {
            return chart(args[1], std::stol(args[2]), std::stoi(args[3]));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    std::fprintf(stderr,
                 "usage: sitegauge-bench-scale makeday LINES DAY-INDEX FILE [CHURN-PERCENT] | chart DB LINES RUNS\n");
    return 2;
}
