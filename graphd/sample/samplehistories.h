#pragma once

#include "storewriter.h"

#include <string>
#include <vector>

namespace graphd {

// One sample domain's made-up history.
struct SampleDomain
{
    std::string name;
    std::vector<RankPoint> ranks; // in day order, with gaps
};

// Deterministic sample histories for about forty domains (the viewer's four
// defaults among them) over the five years ending on endDay: a mean-reverting
// random walk in log-rank around a slow trend, weekly and yearly seasonality,
// domains that enter or leave the list, and gaps where a domain falls out of
// the top million. The same endDay always gives the same histories.
std::vector<SampleDomain> sampleHistories(int endDay);

// Replaces the store's content with the sample histories and marks it as
// sample data. Throws StoreError when the store holds imported (real) data.
void fillSampleStore(StoreWriter &store, int endDay);

} // namespace graphd
