/*
 * Turns a checked request head into an answer. route first refuses oversized heads and targets,
 * then splits the target and sends each exact path to its handler. For /graph, answerGraph looks
 * the chart up in GraphService and answers at once with a 304 or a cached chart, or else returns
 * the lookup so the chart can be drawn elsewhere and passed back through answerOf. Full answers
 * and 304s carry the same validators and Cache-Control. The home page's tag, gzip body and policy
 * are built once in the constructor and shared by every request.
 */
#include "requestrouter.h"

#include "answerbodies.h"
#include "conditionalrequest.h"
#include "day.h"
#include "favicon.h"
#include "fnv1a.h"
#include "headcheck.h"
#include "homepage.h"
#include "httpdate.h"
#include "pagepolicy.h"
#include "requesttarget.h"
#include "servicepages.h"
#include "text.h"

#include <cstdio>

namespace graphd {

namespace http = boost::beast::http;

namespace {

// Header values carry printable ASCII only; user text may hold anything.
std::string headerSafe(const std::string &text)
{
    std::string safe = text;
    for (char &c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return safe;
}

// If-None-Match may come on several lines: together they are one list.
RequestConditions conditionsOf(const http::request_header<> &head)
{
    RequestConditions conditions;
    // Once a second If-Modified-Since is seen the value is empty, and it stays empty: any later
    // line finds it set and empties it again.
    for (const auto &field : head) {
        if (field.name() == http::field::if_none_match) {
            // Two lines "a" and "b" become the single list "a, b".
            if (conditions.ifNoneMatch)
                conditions.ifNoneMatch->append(", ").append(field.value());
            else
                conditions.ifNoneMatch = std::string(field.value());
        } else if (field.name() == http::field::if_modified_since) {
            // More than one date is no valid date: the condition is ignored.
            conditions.ifModifiedSince = conditions.ifModifiedSince ? std::string() : std::string(field.value());
        }
    }
    return conditions;
}

// Accept-Encoding on several lines is one list too.
ContentCoding codingOf(const http::request_header<> &head)
{
    // Lines "gzip" and "br" become "gzip, br" before negotiation, and no such line gives an empty
    // string.
    std::string accepted;
    for (const auto &field : head)
        if (field.name() == http::field::accept_encoding)
            accepted.append(accepted.empty() ? "" : ", ").append(field.value());
    return negotiateCoding(accepted);
}

// Added to every answer whose bytes depend on Accept-Encoding, 304s included, so caches keep the
// codings apart.
const char *const kVaryHeader = "Vary";
const char *const kVaryValue = "Accept-Encoding";

} // namespace

std::string etagOfBytes(std::string_view bytes)
{
    // The same bytes give the same tag on any replica.
    char text[24];
    // Sixteen zero-padded hex digits of the 64-bit hash in quotes make 18 characters, which with
    // the terminator fit the buffer.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(fnv1a(bytes)));
    return text;
}

// A maxAgeSeconds of 300 gives "public, max-age=300"; the home page's tag, gzip body and policy
// are computed here once.
RequestRouter::RequestRouter(GraphService &service, const ServerSettings &settings, ServerCounters &counters,
                             const ServicePages &pages, AnswerInEveryFormat tooLong)
    : m_service(service), m_settings(settings), m_counters(counters), m_pages(pages), m_tooLong(std::move(tooLong)),
      m_chartCacheControl("public, max-age=" + std::to_string(settings.maxAgeSeconds)),
      m_homeEtag(etagOfBytes(homePageHtml())), m_homeGzip(gzipCompressed(homePageHtml())),
      m_iconEtag(etagOfBytes(faviconIco())), m_homePolicy(contentSecurityPolicyFor(homePageHtml()))
{}

HttpAnswer RequestRouter::refusal(const Refusal &refusal)
{
    // no-store: a refusal is about this one request, so no cache may keep it.
    HttpAnswer answer = HttpAnswer::plainText(refusal.status, refusal.reason);
    answer.addHeader("Cache-Control", "no-store");
    return answer;
}

HttpAnswer RequestRouter::methodNotAllowed(std::string_view method)
{
    // The method is escaped before it goes into the body, since the client chose its bytes.
    HttpAnswer answer = HttpAnswer::plainText(405, "405 Method Not Allowed: " + escapedControlBytes(method, true) +
                                                       " is not served here; use GET or HEAD\n");
    answer.addHeader("Allow", "GET, HEAD");
    answer.addHeader("Cache-Control", "no-store");
    return answer;
}

Routed RequestRouter::route(const CheckedRequest &request)
{
    using Route = ServerCounters::Route;
    const ServerSettings &settings = m_settings;
    // The header size is checked before anything else, and this is the only refusal with
    // closeAfter set, so the connection closes after the 431.
    if (request.headerBytes > settings.maxHeaderBytes)
        return {Route::Refused,
                refusal({431, "431 Request Header Fields Too Large: the header block is " +
                                  std::to_string(request.headerBytes) + " bytes, at most " +
                                  std::to_string(settings.maxHeaderBytes) + "\n"}),
                std::nullopt, true};
    // The length is checked before splitting, so an overlong target is never parsed; whole is true
    // because all of it was read.
    if (request.target.size() > settings.maxTargetBytes)
        return {Route::Refused, targetTooLong(request.target, true), std::nullopt};
    const auto target = splitRequestTarget(request.target);
    if (!target)
        return {Route::Refused,
                refusal({400, "400 Bad Request: the target must be a path such as /graph?... or an http:// address\n"}),
                std::nullopt};
    // Paths match exactly, so "/graph/" or "/Graph" fall through to the 404.
    if (target->path == "/graph")
        return answerGraph(request, target->query);
    if (target->path == "/")
        return {Route::Home, homePage(request), std::nullopt};
    if (target->path == "/favicon.ico")
        return {Route::Icon,
                ownPage(request, faviconIco(), m_iconEtag, "image/vnd.microsoft.icon", "public, max-age=86400"),
                std::nullopt};
    // What these say is about this moment: no cache keeps it.
    if (target->path == "/healthz")
        return {Route::Health, health(), std::nullopt};
    if (target->path == "/stats") {
        HttpAnswer answer = HttpAnswer::plainText(200, m_pages.statsText());
        answer.addHeader("Cache-Control", "no-store");
        return {Route::Stats, std::move(answer), std::nullopt};
    }
    if (target->path == "/metrics") {
        HttpAnswer answer =
            HttpAnswer::plainText(200, m_pages.metricsText(), "text/plain; version=0.0.4; charset=utf-8");
        answer.addHeader("Cache-Control", "no-store");
        return {Route::Metrics, std::move(answer), std::nullopt};
    }
    HttpAnswer missing = HttpAnswer::plainText(404, "404 Not Found\n");
    missing.addHeader("Cache-Control", "no-store");
    return {Route::Other, std::move(missing), std::nullopt};
}

Routed RequestRouter::answerGraph(const CheckedRequest &request, std::string_view query)
{
    using Route = ServerCounters::Route;
    // The lookup decides everything below: its request's format, its etag, its store dates and its
    // cached flag.
    GraphLookup lookup = m_service.lookUp(query);
    if (!lookup.request())
        return {Route::Graph, {}, std::move(lookup)}; // a picture of the problem, drawn on the pool
    // Each coding of a compressible answer is a representation of its own, with its own tag.
    const bool varies = isCompressible(contentTypeOf(lookup.request()->format));
    const ContentCoding coding = varies ? codingOf(request.head) : ContentCoding::Identity;
    const std::string etag = etagOfCoding(lookup.etag, coding);
    // The content's last change, as the store keeps it with each commit.
    std::optional<std::time_t> lastModified;
    if (const auto changed = lastModifiedOf(lookup.store.contentChangedAt, lookup.store.newestDay))
        lastModified = static_cast<std::time_t>(*changed);
    // Conditions are checked before the cache and before any drawing, so a client that holds a
    // current copy gets a 304 even when the chart is not cached.
    if (evaluateConditions(conditionsOf(request.head), {etag, lastModified}) == ConditionOutcome::NotModified) {
        ++m_counters.notModified;
        return {Route::Graph, notModified(etag, lastModified, varies), std::nullopt};
    }
    if (lookup.cached) // from the cache: no drawing
        return {Route::Graph, answerOf(m_service.answer(lookup), coding), std::nullopt};
    // Not cached: toDraw carries the lookup, the answer stays empty until the drawing fills it,
    // closeAfter stays false, and coding tells how the drawn chart goes out.
    return {Route::Graph, {}, std::move(lookup), false, coding};
}

HttpAnswer RequestRouter::targetTooLong(std::string_view target, bool whole) const
{
    // When what was read names a format, the 414 comes in that format, in identity coding.
    if (const auto format = formatAskedBy(target, whole))
        return answerOf(m_tooLong.in(*format));
    const std::size_t limit = m_settings.maxTargetBytes;
    // "at least" because, when whole is false, only the start of the target was read.
    return refusal({414, "414 URI Too Long: the request target is " + std::string(whole ? "" : "at least ") +
                             std::to_string(target.size()) + " bytes, at most " + std::to_string(limit) + "\n"});
}

HttpAnswer RequestRouter::answerOf(const GraphAnswer &graph, ContentCoding coding) const
{
    HttpAnswer answer;
    answer.status = graph.status;
    answer.shared = graph.content;
    const CachedAnswer &content = *graph.content;
    answer.addHeader("Content-Type", content.contentType);
    if (graph.status == 200) {
        // hit, shared or miss by where the answer came from; any other source reads as miss.
        const char *cache = graph.source == GraphAnswer::Source::Cache    ? "hit"
                            : graph.source == GraphAnswer::Source::Shared ? "shared"
                                                                          : "miss";
        answer.addHeader("X-Sitegauge-Cache", cache);
        answer.addHeader("X-Sitegauge-Newest-Day", isoDay(content.lastDay));
        // Gzip goes out only when it was asked for and a gzip body exists; otherwise the identity
        // body is sent.
        answer.sharedGzip = coding == ContentCoding::Gzip && !content.gzipBody.empty();
        // Vary is set whenever a gzip body exists, even on an identity answer, because which body
        // a client gets depends on Accept-Encoding.
        if (!content.gzipBody.empty())
            answer.addHeader(kVaryHeader, kVaryValue);
        if (answer.sharedGzip)
            answer.addHeader("Content-Encoding", "gzip");
        // The plain tag for identity and the coding's tag for gzip, the same way answerGraph built
        // the tag it compared conditions against.
        answer.addHeader("ETag", answer.sharedGzip ? etagOfCoding(content.etag, coding) : content.etag);
        // A value of zero or less means no known time, so no Last-Modified is sent.
        if (content.lastModified > 0)
            answer.addHeader("Last-Modified", httpDate(static_cast<std::time_t>(content.lastModified)));
        answer.addHeader("Cache-Control", m_chartCacheControl);
    } else {
        answer.addHeader("X-Sitegauge-Problem", headerSafe(graph.problem));
        // A problem is about this moment or this request: no cache keeps it.
        answer.addHeader("Cache-Control", "no-store");
        // Only a 503 tells the client when to retry: after 5 seconds.
        if (graph.status == 503)
            answer.addHeader("Retry-After", "5");
    }
    return answer;
}

HttpAnswer RequestRouter::notModified(std::string_view etag, std::optional<std::time_t> lastModified, bool varies) const
{
    HttpAnswer answer;
    answer.status = 304;
    // The 304 has no body but keeps the ETag, Vary, Last-Modified and Cache-Control of the full
    // answer, so caches can refresh what they hold.
    answer.hasBody = false;
    answer.addHeader("ETag", etag);
    if (varies)
        answer.addHeader(kVaryHeader, kVaryValue);
    if (lastModified)
        answer.addHeader("Last-Modified", httpDate(*lastModified));
    answer.addHeader("Cache-Control", m_chartCacheControl);
    return answer;
}

HttpAnswer RequestRouter::ownPage(const CheckedRequest &request, const std::string &body, const std::string &etag,
                                  std::string_view contentType, std::string_view cacheControl) const
{
    HttpAnswer answer;
    // Only the tag is compared, and these pages send no Last-Modified.
    if (evaluateConditions(conditionsOf(request.head), {etag, std::nullopt}) == ConditionOutcome::NotModified) {
        ++m_counters.notModified;
        answer.status = 304;
        answer.hasBody = false;
    } else {
        answer.text = body;
        answer.addHeader("Content-Type", contentType);
    }
    answer.addHeader("ETag", etag);
    answer.addHeader("Cache-Control", cacheControl);
    return answer;
}

HttpAnswer RequestRouter::homePage(const CheckedRequest &request) const
{
    // Gzip picks the body and the tag together, so each coding is validated against its own tag.
    const bool gzip = codingOf(request.head) == ContentCoding::Gzip;
    HttpAnswer answer = ownPage(request, gzip ? m_homeGzip : homePageHtml(),
                                etagOfCoding(m_homeEtag, gzip ? ContentCoding::Gzip : ContentCoding::Identity),
                                "text/html; charset=utf-8", "no-cache");
    answer.addHeader("Content-Security-Policy", m_homePolicy);
    answer.addHeader(kVaryHeader, kVaryValue);
    // A 304 has no body, so it gets no Content-Encoding.
    if (gzip && answer.hasBody)
        answer.addHeader("Content-Encoding", "gzip");
    return answer;
}

HttpAnswer RequestRouter::health() const
{
    std::optional<std::string> problem;
    // With storeProblem unset there is no check, and the answer is always 200.
    if (m_settings.storeProblem) {
        try {
            // A check that throws is reported as a problem instead of leaving this method.
            problem = m_settings.storeProblem();
        } catch (const std::exception &error) {
            problem = error.what();
        }
    }
    HttpAnswer answer =
        problem ? HttpAnswer::plainText(503, "unavailable: " + *problem + "\n") : HttpAnswer::plainText(200, "ok");
    answer.addHeader("Cache-Control", "no-store");
    if (problem)
        answer.addHeader("Retry-After", "5");
    return answer;
}

} // namespace graphd
