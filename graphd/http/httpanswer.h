#pragma once

#include "answercache.h"

#include <memory>
#include <string>
#include <string_view>

namespace graphd {

// One answer as the routes make it: the status, the headers of its own and
// its body, which may be shared with the answer cache. How it is framed on
// the wire (Date, Content-Length, Connection) is the writer's business.
struct HttpAnswer
{
    int status = 200;
    std::string headers; // "Name: value\r\n" lines
    std::string text;    // the body, unless `shared` holds it
    std::shared_ptr<const CachedAnswer> shared;
    bool hasBody = true;     // false: 304, no body and no Content-Length
    bool sharedGzip = false; // the body is the shared answer's gzip coding

    void addHeader(std::string_view name, std::string_view value);
    std::string_view body() const
    {
        if (!shared)
            return text;
        return sharedGzip ? std::string_view(shared->gzipBody) : std::string_view(shared->body);
    }

    static HttpAnswer plainText(int status, std::string body,
                                std::string_view contentType = "text/plain; charset=utf-8");
};

// How an answer goes out on this connection.
struct Framing
{
    bool headRequest = false;     // the head only, with the Content-Length a GET would get
    bool closing = false;         // "Connection: close", and the connection ends after it
    bool http10KeepAlive = false; // an HTTP/1.0 client asked to keep the connection
};

// The status line and header block of an answer: every answer the server
// sends, refusals included, is written here, so each is one well-formed head
// and each carries X-Content-Type-Options: nosniff.
std::string writeAnswerHead(const HttpAnswer &answer, const Framing &framing);

// "Not Found" for 404; "Unknown" for codes the server never sends.
std::string_view reasonPhrase(int status);

} // namespace graphd
