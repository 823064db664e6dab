/*
 * Builds the ChartData a chart is drawn from: it fixes the day span from the request and the
 * store's newest day, reads each requested domain's ranks in that span, and writes notes for days
 * no line covers. readChartData relies on the caller holding a read transaction, and loadChartData
 * opens one around it so every read sees one snapshot. missingDaysNote describes the part of a
 * fixed range outside the store's days, and gapNote the long runs inside it where no series has a
 * rank. readChartData joins the two with "; " in rangeNote.
 */
#include "chartdata.h"

#include "day.h"
#include "domainlabel.h"
#include "storereader.h"
#include "storetransaction.h"

#include <algorithm>

namespace graphd {

// The cases are tried in order: an empty store, a range wholly outside the store's days, an
// overhang on one or both sides, and otherwise nothing. For example, a store of
// 2020-01-01..2020-12-31 asked for 2019-12-01..2021-01-31 gets both "before" and "after".
std::string missingDaysNote(int firstDay, int lastDay, std::optional<int> oldestDay, std::optional<int> newestDay)
{
    if (!oldestDay || !newestDay)
        return "no data: the store holds no days yet";
    if (lastDay < *oldestDay || firstDay > *newestDay)
        return "no data in this range: the store holds " + isoDay(*oldestDay) + " to " + isoDay(*newestDay);
    const bool before = firstDay < *oldestDay;
    const bool after = lastDay > *newestDay;
    if (before && after)
        return "no data before " + isoDay(*oldestDay) + " nor after " + isoDay(*newestDay);
    if (before)
        return "no data before " + isoDay(*oldestDay);
    if (after)
        return "no data after " + isoDay(*newestDay);
    return {};
}

std::string gapNote(const std::vector<DomainSeries> &series, int firstDay, int lastDay)
{
    if (lastDay < firstDay)
        return {};
    // One flag for each day of the inclusive span: firstDay 100 and lastDay 109 give 10 flags, and
    // a point on day 103 sets held[3]. Points outside the span are ignored, so the index stays in
    // range.
    std::vector<bool> held(static_cast<std::size_t>(lastDay - firstDay + 1), false);
    for (const DomainSeries &line : series)
        for (const RankPoint &point : line.points)
            if (point.day >= firstDay && point.day <= lastDay)
                held[static_cast<std::size_t>(point.day - firstDay)] = true;
    std::vector<std::pair<int, int>> gaps;
    // The loop moves day itself. A held day steps by one, and an unheld run is crossed whole by
    // the inner while, so each day is looked at once.
    for (int day = firstDay; day <= lastDay;) {
        if (held[static_cast<std::size_t>(day - firstDay)]) {
            ++day;
            continue;
        }
        const int start = day;
        while (day <= lastDay && !held[static_cast<std::size_t>(day - firstDay)])
            ++day;
        // The run ends one past its last day. Days 10..16 unheld leave day at 17, a length of 7
        // that reaches kNotedGapDays and is noted as 10 to 16; six days would not be noted.
        if (day - start >= kNotedGapDays)
            gaps.emplace_back(start, day - 1);
    }
    std::string note;
    // Only the first two gaps are named, after "no data " and joined by ", ". Further gaps are
    // only counted, so four gaps read "no data A to B, C to D and 2 more gaps".
    for (std::size_t i = 0; i < gaps.size() && i < 2; ++i)
        note += (i ? ", " : "no data ") + isoDay(gaps[i].first) + " to " + isoDay(gaps[i].second);
    if (gaps.size() > 2)
        note += " and " + std::to_string(gaps.size() - 2) + " more gaps";
    return note;
}

ChartData readChartData(const StoreReader &store, const GraphRequest &request)
{
    ChartData data;
    data.newestDay = store.newestDay();
    // An empty store has no newest day, so the span then ends today.
    const int newest = data.newestDay.value_or(todayUtc());
    if (!request.fixedRange()) {
        data.lastDay = newest;
        data.firstDay = periodFirstDay(data.lastDay, request.periodCount, request.periodUnit);
    } else {
        data.firstDay = *request.firstDay;
        // from= alone runs to the newest day, or shows its one day when it is later.
        data.lastDay = request.lastDay.value_or(std::max(newest, data.firstDay));
        // The too-long check sits here and not at parsing, because with from= alone the last day
        // is known only once the store has been read.
        if (rangeProblem(data.firstDay, data.lastDay))
            throw ChartRangeError("from " + isoDay(data.firstDay) + " is more than " + std::to_string(kMaxSpanYears) +
                                  " years before the newest day, " + isoDay(data.lastDay) + ": add until=");
        // Only a fixed range gets a missing-days note; a relative span ending on the newest day
        // gets none here.
        data.rangeNote = missingDaysNote(data.firstDay, data.lastDay, store.oldestDay(), data.newestDay);
    }
    data.sample = store.isSample();
    data.series.reserve(request.domains.size());
    for (const std::string &domain : request.domains) {
        DomainSeries series;
        series.label = domain;
        // A label that cannot be a domain name keeps its place in request order with no points and
        // held false, so the legend can still list it, and the store is never asked for it.
        series.domainName = looksLikeDomainName(domain);
        if (!series.domainName) {
            data.series.push_back(std::move(series)); // never a name in the store
            continue;
        }
        // held follows whether history returned a value, not whether that value has points.
        if (auto points = store.history(domain, data.firstDay, data.lastDay)) {
            series.held = true;
            series.points = std::move(*points);
        }
        data.series.push_back(std::move(series));
    }
    data.style = request.style;
    // Gaps only where the store holds days around them: the days before its
    // first and after its newest are said above, and a store without days
    // has nothing to show at all.
    const std::optional<int> oldest = store.oldestDay();
    // Gaps are searched only where the span meets the store's days: a span of 1..100 over a store
    // of 30..80 is searched over 30..80. When no series has any point the search is skipped, since
    // every day would then be a gap.
    if (oldest && data.newestDay &&
        std::any_of(data.series.begin(), data.series.end(), [](const DomainSeries &s) { return !s.points.empty(); })) {
        const std::string gaps =
            gapNote(data.series, std::max(data.firstDay, *oldest), std::min(data.lastDay, *data.newestDay));
        if (!gaps.empty())
            data.rangeNote += (data.rangeNote.empty() ? "" : "; ") + gaps;
    }
    return data;
}

ChartData loadChartData(StoreReader &store, const GraphRequest &request)
{
    // One read transaction, so that an import committing meanwhile cannot
    // give one line the old day and another the new one.
    StoreTransaction snapshot(store, StoreTransaction::Kind::Read);
    ChartData data = readChartData(store, request);
    // The transaction is committed only once every read has returned.
    snapshot.commit();
    return data;
}

} // namespace graphd
