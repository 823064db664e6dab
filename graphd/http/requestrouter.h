#pragma once

#include "answerineveryformat.h"
#include "contentcoding.h"
#include "graphservice.h"
#include "httpanswer.h"
#include "servercounters.h"
#include "serversettings.h"

#include <boost/beast/http/message.hpp>

#include <ctime>

#include <optional>
#include <string>
#include <string_view>

namespace graphd {

struct Refusal;
class ServicePages;

// A request whose head has passed every check.
struct CheckedRequest
{
    const boost::beast::http::request_header<> &head;
    std::string_view target;     // raw, as the client sent it
    std::size_t headerBytes = 0; // the header fields, without the request line
};

// Where a request went: an answer now, or a chart to draw first.
struct Routed
{
    ServerCounters::Route route = ServerCounters::Route::Other;
    HttpAnswer answer;
    std::optional<GraphLookup> toDraw; // set: `answer` comes from the drawing
    bool closeAfter = false;
    ContentCoding coding = ContentCoding::Identity; // what the drawn chart goes out in
};

// What each request is answered: /graph from the cache or by drawing, the
// home page, /healthz, /stats, /metrics and /favicon.ico. Runs on the
// network threads, so it never draws; shared by all connections.
class RequestRouter
{
public:
    // `tooLong`: the 414 for a /graph target over the limit, in each format.
    RequestRouter(GraphService &service, const ServerSettings &settings, ServerCounters &counters,
                  const ServicePages &pages, AnswerInEveryFormat tooLong);

    Routed route(const CheckedRequest &request);
    // A drawn chart, or a picture of a problem; a chart of a compressible
    // format in the coding asked for, with its own ETag and Vary.
    HttpAnswer answerOf(const GraphAnswer &answer, ContentCoding coding = ContentCoding::Identity) const;
    // 414 for a target over the limit (`whole`: all of it was read, else
    // its start): in the format a /graph target asks for, when what was
    // read tells, otherwise plain text.
    HttpAnswer targetTooLong(std::string_view target, bool whole) const;
    static HttpAnswer refusal(const Refusal &refusal);
    static HttpAnswer methodNotAllowed(std::string_view method);

private:
    Routed answerGraph(const CheckedRequest &request, std::string_view query);
    HttpAnswer notModified(std::string_view etag, std::optional<std::time_t> lastModified, bool varies) const;
    HttpAnswer ownPage(const CheckedRequest &request, const std::string &body, const std::string &etag,
                       std::string_view contentType, std::string_view cacheControl) const;
    HttpAnswer homePage(const CheckedRequest &request) const;
    HttpAnswer health() const;

    GraphService &m_service;
    const ServerSettings &m_settings;
    ServerCounters &m_counters;
    const ServicePages &m_pages;
    const AnswerInEveryFormat m_tooLong;
    std::string m_chartCacheControl;
    std::string m_homeEtag;
    std::string m_homeGzip; // the page gzip-coded, made once
    std::string m_iconEtag;
    std::string m_homePolicy; // Content-Security-Policy of the home page
};

// "\"...\"": a tag of bytes that never change while the program runs.
std::string etagOfBytes(std::string_view bytes);

} // namespace graphd
