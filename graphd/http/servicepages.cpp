/*
 * Builds the text of /stats and /metrics from the references held in ServiceReadings, reading them
 * again on each call. statsText writes plain "name value" lines. metricsText uses MetricsWriter to
 * write Prometheus text families, in this order: answers, cache, render histogram, connections,
 * then the store and log probes from the settings. Each figure is read on its own, one after
 * another, so the page is not one snapshot taken at a single instant.
 */
#include "servicepages.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace graphd {

namespace {

// One metric family: its help, its type and its samples.
class MetricsWriter
{
public:
    // Writes the HELP and TYPE lines, which must come before that family's samples.
    void family(const char *name, const char *type, const char *help)
    {
        m_out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    void sample(const std::string &name, double value)
    {
        char text[32];
        // %.17g prints enough digits for the double to read back unchanged.
        std::snprintf(text, sizeof text, "%.17g", value);
        m_out << name << ' ' << text << '\n';
    }
    // Integer counters are printed in full, with no rounding through double.
    void sample(const std::string &name, std::uint64_t value) { m_out << name << ' ' << value << '\n'; }
    std::string text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

std::string withLabel(const char *name, const char *label, const std::string &value)
{
    // For example, withLabel("x", "le", "0.5") gives x{le="0.5"}.
    return std::string(name) + "{" + label + "=\"" + value + "\"}";
}

// Whether the store can be read now; its newest day and the age of its
// content only while it can (the last values would say what is no longer so).
void storeMetrics(MetricsWriter &out, const ServiceReadings &readings)
{
    std::optional<std::string> problem;
    // With no probe set, problem stays empty and the store counts as readable.
    if (readings.settings.storeProblem) {
        try {
            problem = readings.settings.storeProblem();
        } catch (const std::exception &error) {
            // A probe that throws counts as a problem, with the exception's message as its text,
            // so the exception does not escape metricsText.
            problem = error.what();
        }
    }
    out.family("sitegauge_store_readable", "gauge", "1 while the store can be read (/healthz ok), else 0.");
    out.sample("sitegauge_store_readable", std::uint64_t{problem ? 0u : 1u});
    // While the store is unreadable, its newest day and content age are left out rather than shown
    // stale.
    if (problem)
        return;
    const StoreState store = readings.service.storeState();
    if (store.newestDay) {
        out.family("sitegauge_store_newest_day_timestamp_seconds", "gauge",
                   "Start of the newest day in the store, in seconds since 1970.");
        // newestDay counts days since 1970, so day 19000 gives 1641600000 seconds.
        out.sample("sitegauge_store_newest_day_timestamp_seconds", static_cast<double>(*store.newestDay) * 86400.0);
    }
    // Kept in the store with each change of a rank; a store written before
    // that time was kept has no such age.
    if (store.contentChangedAt) {
        out.family("sitegauge_store_content_age_seconds", "gauge", "Seconds since the store's content last changed.");
        // Both times are in seconds since 1970, so the difference is the age in seconds.
        out.sample("sitegauge_store_content_age_seconds",
                   static_cast<double>(std::time(nullptr) - *store.contentChangedAt));
    }
}

void logMetrics(MetricsWriter &out, const ServerSettings &settings)
{
    // With no probe, neither log family is written at all.
    if (!settings.logLineCounts)
        return;
    const LogLineCounts counts = settings.logLineCounts();
    out.family("sitegauge_log_lines_dropped_total", "counter",
               "Log lines not written, by reason: the log's queue was full, or the write failed.");
    out.sample(withLabel("sitegauge_log_lines_dropped_total", "reason", "queue_full"), counts.dropped);
    out.sample(withLabel("sitegauge_log_lines_dropped_total", "reason", "write_failed"), counts.failed);
    out.family("sitegauge_log_lines_collapsed_total", "counter",
               "Repeats of a log message within its window, written as one count.");
    out.sample("sitegauge_log_lines_collapsed_total", counts.collapsed);
}

} // namespace

std::string ServicePages::statsText() const
{
    const ServiceReadings &readings = m_readings;
    const CacheCounters cache = readings.service.cacheCounters();
    const RenderCounters render = readings.service.renderCounters();
    const ServerCounters &counters = readings.counters;
    std::ostringstream out;
    // Each line is one figure. connections_refused adds the two limit counts together, which
    // /metrics keeps apart.
    out << "cache_hits " << cache.hits << "\n"
        << "cache_misses " << cache.misses << "\n"
        << "cache_entries " << cache.entries << "\n"
        << "cache_bytes " << cache.bytes << "\n"
        << "cache_budget_bytes " << cache.budget << "\n"
        << "cache_evictions " << cache.evictions << "\n"
        << "cache_invalidations " << cache.invalidations << "\n"
        << "charts_drawn " << render.charts << "\n"
        << "charts_shared " << render.shared << "\n"
        << "problems_drawn " << render.problems << "\n"
        << "not_modified " << counters.notModified.load() << "\n"
        << "requests_abandoned " << counters.abandoned.load() << "\n"
        << "busy_answers " << counters.busyAnswers.load() << "\n"
        << "heads_cut " << readings.deadlines.headsCut() << "\n"
        << "idle_closed " << readings.deadlines.idleClosed() << "\n"
        << "connections_accepted " << counters.connectionsAccepted.load() << "\n"
        << "connections_refused " << counters.refusedOverTotal.load() + counters.refusedOverAddress.load() << "\n"
        << "connections_open " << readings.limits.open() << "\n"
        << "connection_limit " << readings.limits.total() << "\n"
        << "connection_limit_per_address " << readings.limits.perAddress() << "\n"
        << "render_queue " << readings.drawing.pool().waiting() << "\n"
        << "renders_running " << readings.drawing.pool().running() << "\n"
        << "network_threads " << readings.networkThreads << "\n"
        << "render_threads " << readings.drawing.pool().threads() << "\n";
    return out.str();
}

std::string ServicePages::metricsText() const
{
    const ServiceReadings &readings = m_readings;
    using Route = ServerCounters::Route;
    const CacheCounters cache = readings.service.cacheCounters();
    const ServerCounters &counters = readings.counters;
    MetricsWriter out;

    out.family("sitegauge_http_requests_total", "counter", "Requests answered, by route and status.");
    // This walks the whole route-by-status grid and skips zero counts, so only pairs that happened
    // appear. The catch-all status slot (code 0) is labelled "other".
    for (std::size_t route = 0; route < ServerCounters::kRoutes; ++route)
        for (std::size_t status = 0; status < ServerCounters::kStatuses.size(); ++status) {
            const std::uint64_t count = counters.answers(static_cast<Route>(route), status);
            if (count == 0)
                continue;
            const int code = ServerCounters::kStatuses[status];
            out.sample("sitegauge_http_requests_total{route=\"" +
                           std::string(ServerCounters::routeName(static_cast<Route>(route))) + "\",status=\"" +
                           (code ? std::to_string(code) : std::string("other")) + "\"}",
                       count);
        }
    // Each 503 sent counts once, a refusal at a limit included; a refused
    // connection closed unanswered sent none.
    out.family("sitegauge_http_unavailable_total", "counter",
               "Answers of 503 sent: busy drawing, an unreadable store, a stop, or a connection limit.");
    // This sums the 503 column over every route, the Refused route included.
    out.sample("sitegauge_http_unavailable_total", counters.answersWithStatus(503));
    out.family("sitegauge_http_busy_total", "counter", "Charts answered busy after waiting too long to be drawn.");
    out.sample("sitegauge_http_busy_total", counters.busyAnswers.load());
    out.family("sitegauge_http_not_modified_total", "counter", "Answers of 304 Not Modified.");
    out.sample("sitegauge_http_not_modified_total", counters.notModified.load());
    out.family("sitegauge_exceptions_caught_total", "counter",
               "Exceptions caught while serving (each logged), and drawn answers that could not be handed over.");
    // Answers that were drawn but could not be handed over are added to the caught exceptions.
    out.sample("sitegauge_exceptions_caught_total", counters.exceptionsCaught.load() + readings.drawing.undelivered());
    out.family("sitegauge_log_failures_total", "counter", "Log lines whose writing threw.");
    out.sample("sitegauge_log_failures_total", counters.logFailures.load());

    out.family("sitegauge_answer_cache_hits_total", "counter", "Charts answered from the answer cache.");
    out.sample("sitegauge_answer_cache_hits_total", cache.hits);
    out.family("sitegauge_answer_cache_misses_total", "counter", "Charts not in the answer cache.");
    out.sample("sitegauge_answer_cache_misses_total", cache.misses);
    out.family("sitegauge_answer_cache_evictions_total", "counter", "Answers dropped to stay within the budget.");
    out.sample("sitegauge_answer_cache_evictions_total", cache.evictions);
    out.family("sitegauge_answer_cache_bytes", "gauge", "Bytes the answer cache holds.");
    out.sample("sitegauge_answer_cache_bytes", static_cast<std::uint64_t>(cache.bytes));

    out.family("sitegauge_render_seconds", "histogram", "Time to draw a chart or a picture of a problem.");
    for (std::size_t i = 0; i < ServerCounters::kRenderBuckets.size(); ++i) {
        char bound[16];
        // %g prints the bounds briefly: 0.005 stays "0.005" and 1 becomes "1".
        std::snprintf(bound, sizeof bound, "%g", ServerCounters::kRenderBuckets[i]);
        // drawingsWithin is cumulative, so each le bucket holds every drawing up to that bound.
        out.sample(withLabel("sitegauge_render_seconds_bucket", "le", bound), counters.drawingsWithin(i));
    }
    // The +Inf bucket and _count both use the total drawings, which include any over the last 10 s
    // bound.
    out.sample(withLabel("sitegauge_render_seconds_bucket", "le", "+Inf"), counters.drawings());
    out.sample("sitegauge_render_seconds_sum", counters.drawingSeconds());
    out.sample("sitegauge_render_seconds_count", counters.drawings());
    out.family("sitegauge_render_queue", "gauge", "Charts waiting for a thread to draw them.");
    out.sample("sitegauge_render_queue", static_cast<std::uint64_t>(readings.drawing.pool().waiting()));

    out.family("sitegauge_connections_open", "gauge", "Client connections open.");
    out.sample("sitegauge_connections_open", static_cast<std::uint64_t>(readings.limits.open()));
    out.family("sitegauge_connections_accepted_total", "counter", "Client connections accepted.");
    out.sample("sitegauge_connections_accepted_total", counters.connectionsAccepted.load());
    out.family("sitegauge_connections_refused_total", "counter",
               "Connections refused at a limit, by limit: answered 503, or closed unanswered in a flood of them.");
    out.sample(withLabel("sitegauge_connections_refused_total", "limit", "total"), counters.refusedOverTotal.load());
    out.sample(withLabel("sitegauge_connections_refused_total", "limit", "address"),
               counters.refusedOverAddress.load());
    out.family("sitegauge_heads_cut_total", "counter", "Requests cut for not arriving whole in time.");
    out.sample("sitegauge_heads_cut_total", readings.deadlines.headsCut());

    // Store and log figures go last; each may write nothing, depending on its probe.
    storeMetrics(out, readings);
    logMetrics(out, readings.settings);
    return out.text();
}

} // namespace graphd
