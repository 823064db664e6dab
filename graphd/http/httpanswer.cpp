/*
 * Builds the status line and header block of every answer. Routes fill an HttpAnswer through
 * plainText() and addHeader(); writeAnswerHead() then adds the status line, a Date cached per
 * thread for one second, nosniff, Content-Length and the Connection field chosen by the Framing.
 */
#include "httpanswer.h"

#include "httpdate.h"

#include <chrono>
#include <ctime>

namespace graphd {

namespace {

// The Date header changes once a second: each thread keeps the last one.
const std::string &currentDate()
{
    // `second` starts at 0, which never equals a real current time, so the first call on each
    // thread always formats the date.
    thread_local std::time_t second = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        text = httpDate(now);
    }
    return text;
}

} // namespace

void HttpAnswer::addHeader(std::string_view name, std::string_view value)
{
    // Names and values go in as given: addHeader() neither checks nor escapes them.
    headers.append(name).append(": ").append(value).append("\r\n");
}

HttpAnswer HttpAnswer::plainText(int status, std::string body, std::string_view contentType)
{
    HttpAnswer answer;
    answer.status = status;
    answer.text = std::move(body);
    answer.addHeader("Content-Type", contentType);
    return answer;
}

// The codes listed here are the ones this server answers with; anything else still gets a
// well-formed line, with "Unknown".
std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

std::string writeAnswerHead(const HttpAnswer &answer, const Framing &framing)
{
    std::string head;
    // 160 bytes covers the status line, the Date, nosniff, Content-Length and Connection, so the
    // head is usually built without growing.
    head.reserve(160 + answer.headers.size());
    head.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ").append(reasonPhrase(answer.status));
    head.append("\r\nDate: ").append(currentDate()).append("\r\n");
    head.append(answer.headers);
    // No client guesses another type than the one said (a CSV read as a page).
    head.append("X-Content-Type-Options: nosniff\r\n");
    // A 304 says nothing of the body's length: the cached copy's own stands.
    if (answer.hasBody)
        head.append("Content-Length: ").append(std::to_string(answer.body().size())).append("\r\n");
    // `closing` wins over keep-alive. A persistent HTTP/1.1 connection gets no Connection field,
    // because keeping the connection is its default. The Content-Length above comes from the body
    // itself, so a HEAD gets the same length a GET would get, though no body follows.
    if (framing.closing)
        head.append("Connection: close\r\n");
    else if (framing.http10KeepAlive)
        head.append("Connection: keep-alive\r\n");
    head.append("\r\n");
    return head;
}

} // namespace graphd
