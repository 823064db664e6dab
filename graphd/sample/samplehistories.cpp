#include "samplehistories.h"

#include "contentdigest.h"
#include "day.h"
#include "splitmix64.h"
#include "storetransaction.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace graphd {

namespace {

constexpr int kTopListSize = 1'000'000;

// How one made-up domain behaves. Log-rank effects: positive is a worse
// (higher) rank.
struct SampleProfile
{
    const char *name;
    double baseRank;        // typical rank at the start
    double trendPerYear;    // drift of log-rank per year (negative: rising)
    double wander;          // spread of the slow random walk in log-rank
    double weekendShift;    // log-rank change on Saturdays and Sundays
    double yearlyAmplitude; // log-rank swing over the year
    int bestDayOfYear;      // when the yearly swing is at its best (0 = 1 January)
    double enters = 0.0;    // fraction of the span before the domain appears
    double leaves = 1.0;    // fraction of the span after which it is gone
};

// The viewer's four defaults first, then invented sites across the whole list.
constexpr SampleProfile kProfiles[] = {
    {"google.com", 1, 0.0, 0.02, 0.0, 0.0, 0},
    {"yahoo.com", 8, 0.12, 0.03, 0.04, 0.02, 20},
    {"msn.com", 22, 0.08, 0.05, 0.10, 0.03, 30},
    {"baidu.com", 4, 0.02, 0.03, 0.02, 0.04, 40},
    {"northwindnews.com", 150, 0.05, 0.06, 0.12, 0.05, 300},
    {"pixelharbor.net", 800, -0.10, 0.08, -0.05, 0.0, 0},
    {"quietlibrary.org", 2500, 0.0, 0.07, 0.25, 0.30, 305},
    {"snowpeak-outfitters.com", 12000, -0.05, 0.10, -0.05, 0.60, 350},
    {"sunnybeachrentals.com", 40000, 0.0, 0.12, -0.10, 0.90, 190},
    {"campusnotes.edu", 9000, 0.03, 0.09, 0.35, 0.45, 290},
    {"gamelounge.gg", 3000, -0.08, 0.08, -0.18, 0.10, 355},
    {"recipebox.kitchen", 6000, 0.0, 0.08, -0.12, 0.25, 330},
    {"taxhelper.info", 20000, 0.0, 0.10, 0.15, 1.10, 100},
    {"newcomer.io", 800000, -1.40, 0.10, 0.0, 0.0, 0, 0.40, 1.0},
    {"fadingportal.net", 5000, 0.90, 0.08, 0.05, 0.05, 60, 0.0, 0.70},
    {"edgeoflist.org", 750000, 0.0, 0.22, 0.10, 0.10, 200},
    {"longtail-blog.net", 920000, 0.02, 0.15, 0.05, 0.0, 0},
    {"streamcast.tv", 400, -0.12, 0.06, -0.15, 0.08, 10},
    {"openroutes.org", 5000, -0.03, 0.07, -0.05, 0.20, 200},
    {"codeforge.dev", 1200, -0.15, 0.06, 0.30, 0.05, 60},
    {"pricecompare.shop", 15000, 0.04, 0.10, -0.08, 0.35, 333},
    {"weatherdesk.net", 2000, 0.0, 0.09, 0.02, 0.20, 210},
    {"localclassifieds.com", 35000, 0.25, 0.09, -0.05, 0.05, 120},
    {"photoshare.pics", 4500, 0.06, 0.07, -0.10, 0.15, 200},
    {"musicbox.fm", 7000, -0.02, 0.08, -0.14, 0.05, 350},
    {"fitnesstracker.run", 60000, -0.05, 0.12, -0.05, 0.55, 8},
    {"travelbug.travel", 25000, 0.0, 0.11, -0.08, 0.50, 170},
    {"bookshelf.reviews", 90000, 0.10, 0.13, -0.06, 0.20, 350},
    {"askthedevs.com", 600, 0.05, 0.05, 0.35, 0.05, 50},
    {"mailcourier.net", 300, 0.10, 0.04, 0.06, 0.02, 0},
    {"cloudvault.cloud", 10000, -0.35, 0.08, 0.20, 0.0, 0},
    {"retrotech.museum", 200000, 0.05, 0.16, -0.10, 0.10, 360},
    {"petcorner.com", 50000, -0.02, 0.11, -0.08, 0.10, 150},
    {"scoreboard.today", 8000, 0.0, 0.12, -0.25, 0.30, 40},
    {"homegarden.tips", 120000, 0.0, 0.12, -0.10, 0.70, 110},
    {"kidsplay.games", 30000, -0.05, 0.11, -0.22, 0.35, 200},
    {"lawfinder.legal", 250000, 0.03, 0.14, 0.30, 0.10, 250},
    {"cryptoticker.money", 90000, -0.60, 0.25, 0.0, 0.0, 0, 0.20, 0.80},
    {"dailypuzzle.fun", 300000, -0.90, 0.09, -0.10, 0.05, 10, 0.10, 1.0},
    {"oldforum.net", 45000, 0.60, 0.10, -0.05, 0.0, 0, 0.0, 0.30},
};

// How fast the walk pulls back towards the trend (per day): it wanders for
// weeks, not for years.
constexpr double kMeanReversion = 0.03;

// Days on which no list at all was published, so every chart has the same
// few holes, as real archives do. Never the newest day.
std::set<int> outageDays(int firstDay, int endDay)
{
    SplitMix64 random(SplitMix64::seedFromName("sitegauge sample outages"));
    std::set<int> days;
    const int span = endDay - firstDay;
    while (days.size() < 3 && span > 10)
        days.insert(firstDay + static_cast<int>(random.uniform() * (span - 1)));
    return days;
}

bool isWeekend(int day)
{
    const int weekday = ((day % 7) + 7 + 4) % 7; // 1970-01-01 was a Thursday; 0 = Sunday
    return weekday == 0 || weekday == 6;
}

int dayOfYear(int day)
{
    return day - dayFromCivil(civilFromDay(day).year, 1, 1);
}

SampleDomain historyOf(const SampleProfile &profile, int firstDay, int endDay, const std::set<int> &outages)
{
    SplitMix64 random(SplitMix64::seedFromName(profile.name));
    const int span = endDay - firstDay + 1;
    const int enterDay = firstDay + static_cast<int>(profile.enters * span);
    const int leaveDay = firstDay + static_cast<int>(profile.leaves * span);
    // Stray missing days (a crawl that missed the site), rarer near the top.
    const double strayGapChance = profile.baseRank < 1000 ? 0.0 : 0.003;

    SampleDomain domain{profile.name, {}};
    domain.ranks.reserve(static_cast<std::size_t>(span));
    // Step size that keeps the walk's long-run spread at `wander`.
    const double step = profile.wander * std::sqrt(kMeanReversion * (2.0 - kMeanReversion));
    // Day-to-day jitter, larger further down the list where a few visits move a rank a lot.
    const double jitter = 0.01 + 0.025 * std::log10(profile.baseRank);
    double walk = 0.0;
    for (int day = firstDay; day <= endDay; ++day) {
        walk = walk * (1.0 - kMeanReversion) + step * random.normal();
        const double dailyNoise = jitter * random.normal();
        const double gapDraw = random.uniform();
        if (day < enterDay || day > leaveDay || outages.count(day) || gapDraw < strayGapChance)
            continue;

        const double years = (day - enterDay) / 365.25;
        const double season = std::cos(2.0 * std::numbers::pi * (dayOfYear(day) - profile.bestDayOfYear) / 365.25);
        const double logRank = std::log(profile.baseRank) + profile.trendPerYear * years + walk + dailyNoise +
                               (isWeekend(day) ? profile.weekendShift : 0.0) - profile.yearlyAmplitude * season;
        const double rank = std::max(1.0, std::round(std::exp(logRank)));
        if (rank > kTopListSize)
            continue; // fell out of the list that day
        domain.ranks.push_back(RankPoint{day, static_cast<int>(rank)});
    }
    return domain;
}

} // namespace

std::vector<SampleDomain> sampleHistories(int endDay)
{
    const int firstDay = addYears(endDay, -5) + 1;
    const std::set<int> outages = outageDays(firstDay, endDay);
    std::vector<SampleDomain> domains;
    domains.reserve(std::size(kProfiles));
    for (const SampleProfile &profile : kProfiles)
        domains.push_back(historyOf(profile, firstDay, endDay, outages));
    return domains;
}

void fillSampleStore(StoreWriter &store, int endDay)
{
    const std::vector<SampleDomain> domains = sampleHistories(endDay);

    StoreTransaction transaction(store);
    if (!store.isSample() && store.rankCount() > 0)
        throw StoreError(store.path() + ": holds imported lists, not sample data; sample data goes into a new file");
    store.removeAll();
    // Gathered by day, in id order, so that each day is written once.
    std::map<int, std::pair<std::vector<std::pair<std::int64_t, int>>, std::uint64_t>> days;
    for (const SampleDomain &domain : domains) {
        const std::int64_t id = store.addDomain(domain.name);
        for (const RankPoint &point : domain.ranks) {
            auto &[ranks, digest] = days[point.day];
            ranks.emplace_back(id, point.rank);
            digest += digestOfRank(domain.name, point.rank);
        }
    }
    for (const auto &[day, content] : days)
        store.writeDay(day, content.first, content.second);
    store.setSample(true);
    transaction.commit();
}

} // namespace graphd
