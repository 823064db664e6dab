#include "chartdata.h"

#include "day.h"
#include "domainlabel.h"
#include "storetransaction.h"

namespace graphd {

int periodFirstDay(int lastDay, int count, PeriodUnit unit)
{
    const int start = unit == PeriodUnit::Months ? addMonths(lastDay, -count) : addYears(lastDay, -count);
    return start + 1;
}

ChartData loadChartData(Store &store, const GraphRequest &request)
{
    ChartData data;
    // One read transaction, so that an import committing meanwhile cannot
    // give one line the old day and another the new one.
    StoreTransaction snapshot(store, StoreTransaction::Kind::Read);
    data.lastDay = store.newestDay().value_or(todayUtc());
    data.firstDay = periodFirstDay(data.lastDay, request.periodCount, request.periodUnit);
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
    snapshot.commit();
    return data;
}

} // namespace graphd
