#include "chartdata.h"

#include "day.h"
#include "domainlabel.h"
#include "store.h"
#include "storetransaction.h"

#include <algorithm>

namespace graphd {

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

ChartData readChartData(const Store &store, const GraphRequest &request)
{
    ChartData data;
    data.newestDay = store.newestDay();
    const int newest = data.newestDay.value_or(todayUtc());
    if (!request.fixedRange()) {
        data.lastDay = newest;
        data.firstDay = periodFirstDay(data.lastDay, request.periodCount, request.periodUnit);
    } else {
        data.firstDay = *request.firstDay;
        // from= alone runs to the newest day, or shows its one day when it is later.
        data.lastDay = request.lastDay.value_or(std::max(newest, data.firstDay));
        if (rangeProblem(data.firstDay, data.lastDay))
            throw ChartRangeError("from " + isoDay(data.firstDay) + " is more than " + std::to_string(kMaxSpanYears) +
                                  " years before the newest day, " + isoDay(data.lastDay) + ": add until=");
        data.rangeNote = missingDaysNote(data.firstDay, data.lastDay, store.oldestDay(), data.newestDay);
    }
    data.sample = store.isSample();
    data.series.reserve(request.domains.size());
    for (const std::string &domain : request.domains) {
        DomainSeries series;
        series.label = domain;
        series.domainName = looksLikeDomainName(domain);
        if (!series.domainName) {
            data.series.push_back(std::move(series)); // never a name in the store
            continue;
        }
        if (auto points = store.history(domain, data.firstDay, data.lastDay)) {
            series.held = true;
            series.points = std::move(*points);
        }
        data.series.push_back(std::move(series));
    }
    return data;
}

ChartData loadChartData(Store &store, const GraphRequest &request)
{
    // One read transaction, so that an import committing meanwhile cannot
    // give one line the old day and another the new one.
    StoreTransaction snapshot(store, StoreTransaction::Kind::Read);
    ChartData data = readChartData(store, request);
    snapshot.commit();
    return data;
}

} // namespace graphd
