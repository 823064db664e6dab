/*
 * Runs one HTTP/1.x connection as a chain of asynchronous steps. beginRequest() resets the
 * per-request state; waitReadable() and readAvailable() move bytes through a per-thread scratch
 * buffer into m_pending; parse() feeds them to the parser and the head scanner; headArrived()
 * checks the head and decides how the body is read; dispatch() routes the request. drawLater()
 * hands a chart to the drawing queue, whose outcome comes back through drawn(). send() and sent()
 * write the answer and then either start the next request or linger and close. Each handler holds
 * shared_from_this(), which keeps the connection alive while anything is pending; close() runs
 * once and releases everything.
 */
#include "httpconnection.h"

#include "graphhttpserver.h"
#include "requestrouter.h"

#include "text.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <variant>

namespace graphd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Phase = ConnectionDeadlines::Phase;

namespace {

// The request line beyond the target: method, spaces, version, line end.
constexpr std::size_t kRequestLineSlack = 1024;
// What a closing connection still reads from its client, so that the
// answer before the close is not lost to a reset.
constexpr std::size_t kDrainBytes = 256 * 1024;
// The linger ends after this time or after kDrainBytes, whichever comes first.
constexpr std::chrono::milliseconds kDrainTime{2000};
// Pending bytes kept between requests; more is given back while idle.
constexpr std::size_t kKeptPendingCapacity = 4096;

// The interim answer that tells a client waiting on Expect: 100-continue to send its body.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// One read buffer per network thread: a connection keeps only what the
// parser has not taken yet, so an idle one holds no buffer.
std::array<char, 65536> &scratch()
{
    // Handlers on one thread run one at a time, and each copies what it reads into its own
    // m_pending at once, so sharing this buffer is enough.
    thread_local std::array<char, 65536> buffer;
    return buffer;
}

} // namespace

HttpConnection::HttpConnection(Socket socket, const ConnectionContext &context, std::string address,
                               std::optional<RefusalSlots::Slot> refusal)
    : m_socket(std::move(socket)), m_context(context), m_address(std::move(address)), m_refusal(std::move(refusal))
{
    // Non-blocking, so read_some() reports would_block instead of stalling the thread after a
    // spurious wake. no_delay lets a short answer go out at once. A failure of either option is
    // ignored.
    m_context.deadlines.opened(m_watch, m_socket.native_handle());
    boost::system::error_code ignored;
    m_socket.non_blocking(true, ignored);
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

HttpConnection::~HttpConnection()
{
    close();
}

void HttpConnection::start()
{
    beginRequest();
}

void HttpConnection::refuse(HttpAnswer answer)
{
    // Used to answer before any request is read: the answer is timed from now, and the connection
    // ends after it.
    m_closeAfter = true;
    m_route = ServerCounters::Route::Refused;
    m_headStart = Clock::now();
    send(std::move(answer));
}

void HttpConnection::beginRequest()
{
    const ServerSettings &settings = m_context.settings;
    m_parser.emplace();
    // The parser's head limit is target plus header fields plus the request line's slack: 8192 +
    // 16384 + 1024 = 25600 bytes. It is clamped because header_limit() takes 32 bits.
    m_parser->header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(settings.maxTargetBytes + settings.maxHeaderBytes + kRequestLineSlack, UINT32_MAX)));
    m_parser->body_limit(boost::none); // decided once the head is in
    // Not eager: put() stops where the head ends, so headArrived() decides the body's limit before
    // any body byte is parsed.
    m_parser->eager(false);
    m_scanner = {};
    m_requestStarted = false;
    m_headChecked = false;
    m_headRequest = false;
    m_closeAfter = false;
    m_http10KeepAlive = false;
    m_method.clear();
    m_target.clear();
    m_route = ServerCounters::Route::Other;
    m_outgoing = {};
    m_headStart = Clock::now();
    // Only an empty buffer shrinks, so bytes of a pipelined request are never lost.
    if (m_pending.empty() && m_pending.capacity() > kKeptPendingCapacity)
        std::string().swap(m_pending);
    // Waiting for the next request is bounded by whichever is shorter, the idle time-out or the
    // head time-out.
    ConnectionDeadlines::set(m_watch, Phase::Idle,
                             m_headStart + std::min<Clock::duration>(settings.idleTimeout, settings.headTimeout));
    proceed();
}

void HttpConnection::proceed()
{
    // Bytes left over from a pipelined request are parsed before the connection waits on the
    // socket.
    if (m_pending.empty()) {
        waitReadable();
        return;
    }
    if (parse())
        waitReadable();
}

void HttpConnection::waitReadable()
{
    m_socket.async_wait(Socket::wait_read, [self = shared_from_this()](const boost::system::error_code &error) {
        if (error)
            self->close();
        else
            self->readAvailable();
    });
}

void HttpConnection::readAvailable()
{
    try {
        auto &buffer = scratch();
        boost::system::error_code error;
        const std::size_t got = m_socket.read_some(asio::buffer(buffer), error);
        // A wake with nothing to read is not an error: the connection waits again.
        if (error == asio::error::would_block || error == asio::error::try_again) {
            waitReadable();
            return;
        }
        if (error || got == 0) {
            // The client left: a request cut short has no one to answer.
            close();
            return;
        }
        m_pending.append(buffer.data(), got);
        if (parse())
            waitReadable();
    } catch (const std::exception &error) {
        // Out of memory, most likely: drop this connection, keep the others.
        noteCaught("reading a request", error.what());
        close();
    }
}

bool HttpConnection::parse()
{
    if (!m_requestStarted) {
        // The first parse of a request moves it from the Idle deadline to the Head deadline, still
        // counted from m_headStart, so the bytes already pending count as its start.
        m_requestStarted = true;
        m_requestTime = Clock::now();
        // From its first byte the request, body and all, has until the head deadline.
        ConnectionDeadlines::set(m_watch, Phase::Head, m_headStart + m_context.settings.headTimeout);
    }
    if (!m_scanner.requestLineSeen())
        readMinorVersionAs11(m_pending);
    // `used` counts the bytes of m_pending the parser has taken in this call. They are erased only
    // where the loop leaves or the head ends, so the string is not shifted on each put().
    std::size_t used = 0;
    for (;;) {
        if (m_parser->is_done()) {
            m_pending.erase(0, used);
            dispatch();
            return false;
        }
        boost::system::error_code error;
        const std::string_view rest = std::string_view(m_pending).substr(used);
        // Read before put(), so the piece that completes the head is still scanned. Body bytes
        // never reach the scanner.
        const bool headWasDone = m_parser->is_header_done();
        const std::size_t taken = m_parser->put(asio::buffer(rest.data(), rest.size()), error);
        if (!headWasDone)
            m_scanner.feed(rest.substr(0, taken));
        used += taken;
        if (error == http::error::need_more) {
            m_pending.erase(0, used);
            return true;
        }
        if (error) {
            m_pending.erase(0, used);
            refuseParseError(error);
            return false;
        }
        // The head is checked once. The bytes it took are erased, so m_pending then starts at the
        // body, which is what the Expect test in headArrived() looks at.
        if (m_parser->is_header_done() && !m_headChecked) {
            m_headChecked = true;
            m_pending.erase(0, used);
            used = 0;
            if (!headArrived())
                return false;
            continue;
        }
        // The parser took nothing and is not done: it needs more bytes, and looping again would
        // never end.
        if (taken == 0 && !m_parser->is_done()) {
            m_pending.erase(0, used);
            return true;
        }
    }
}

// The head is in: refuse it, or decide how its body is read.
bool HttpConnection::headArrived()
{
    const auto &head = m_parser->get();
    // These are copied before any check, so refusals and the log line name the request.
    m_method = std::string(head.method_string());
    m_target = std::string(head.target());
    if (auto refusal = checkRequestHead(head.base(), m_scanner.folded())) {
        refuseRequest(*refusal);
        return false;
    }
    const bool chunked = m_parser->chunked();
    const auto length = m_parser->content_length();
    // Content-Length: 0 counts as no body.
    const bool hasBody = chunked || (length && *length > 0);
    m_closeAfter = !m_parser->keep_alive();
    // HTTP/1.0 knows no chunked body: its framing is in doubt, so the
    // connection ends after the answer (RFC 9112, section 6.1).
    if (chunked && head.version() < 11)
        m_closeAfter = true;
    // Only an HTTP/1.0 client that keeps the connection gets an explicit keep-alive in return.
    m_http10KeepAlive = head.version() == 10 && !m_closeAfter;
    const auto method = head.method();
    if (method != http::verb::get && method != http::verb::head) {
        // Its body is not read: where the next request would start is unknown.
        m_closeAfter = m_closeAfter || hasBody;
        m_route = ServerCounters::Route::Refused;
        send(RequestRouter::methodNotAllowed(m_method));
        return false;
    }
    m_headRequest = method == http::verb::head;
    const std::size_t limit = m_context.settings.maxBodyBytes;
    // A declared length over the limit is refused before any body is read. A chunked body has no
    // declared length, so the parser's body_limit stops it instead, and refuseParseError() turns
    // that error into the same 413.
    if (length && *length > limit) {
        refuseRequest({413, "413 Content Too Large: a GET or HEAD needs no body; at most " + std::to_string(limit) +
                                " bytes of one are read\n"});
        return false;
    }
    if (chunked)
        m_parser->body_limit(limit);
    // From here on, put() takes as much of the body as it can in one call.
    m_parser->eager(true);
    // 100 Continue is sent only when a body is expected, the client speaks HTTP/1.1, and none of
    // the body has come yet. Returning false stops parse(); the write's completion resumes it
    // through proceed().
    if (hasBody && head.version() >= 11 && m_pending.empty() &&
        boost::beast::iequals(head[http::field::expect], "100-continue")) {
        sendContinue();
        return false;
    }
    return true;
}

void HttpConnection::sendContinue()
{
    // The deadline still counts from the head's start, so asking for a continue earns no extra
    // time.
    ConnectionDeadlines::set(m_watch, Phase::Head, m_headStart + m_context.settings.headTimeout);
    asio::async_write(m_socket, asio::buffer(kContinue),
                      [self = shared_from_this()](const boost::system::error_code &error, std::size_t) {
                          if (error) {
                              self->close();
                              return;
                          }
                          self->proceed();
                      });
}

void HttpConnection::refuseParseError(const boost::system::error_code &error)
{
    // A parse error can come before headArrived(): the method and target are then whatever the
    // parser got so far, possibly empty.
    if (m_method.empty() && m_parser) {
        m_method = std::string(m_parser->get().method_string());
        m_target = std::string(m_parser->get().target());
    }
    const ServerSettings &settings = m_context.settings;
    if (error == http::error::header_limit) {
        refuseOverLongHead();
        return;
    }
    if (error == http::error::body_limit) {
        refuseRequest({413, "413 Content Too Large: a GET or HEAD needs no body; at most " +
                                std::to_string(settings.maxBodyBytes) + " bytes of one are read\n"});
        return;
    }
    // Only a well-formed line naming another version gets 505; a garbled version falls through to
    // 400 below.
    if (error == http::error::bad_version && namesAnotherHttpVersion(m_pending)) {
        refuseRequest({505, "505 HTTP Version Not Supported: the version is not supported; use HTTP/1.1\n"});
        return;
    }
    std::string why;
    if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension)
        why = "the chunked body is malformed";
    else if (error == http::error::bad_content_length || error == http::error::multiple_content_length)
        why = "Content-Length must be one number, given once (or repeated the same)";
    else if (error == http::error::bad_transfer_encoding)
        why = "Transfer-Encoding conflicts with Content-Length or is given twice";
    else if (error == http::error::bad_field || error == http::error::bad_value)
        why = "a header line is malformed (a field name, then a colon, then its value)";
    else if (error == http::error::bad_method || error == http::error::bad_target || error == http::error::bad_version)
        why = "the request line is malformed (METHOD TARGET HTTP/1.1)";
    else if (error == http::error::bad_line_ending)
        why = "lines must end in CR LF";
    else
        why = "the request is malformed (" + error.message() + ")";
    refuseRequest({400, "400 Bad Request: " + why + "\n"});
}

// The head passed every limit before it ended: the method, the target or the
// header block is too long. What came so far of it is still pending.
void HttpConnection::refuseOverLongHead()
{
    const ServerSettings &settings = m_context.settings;
    if (m_scanner.requestLineSeen()) {
        // The header block is at least what was scanned plus what is still pending. The parser
        // stopped early, so more may follow: that is why it says "at least".
        const std::size_t received = m_scanner.fieldBytes() + m_pending.size();
        refuseRequest({431, "431 Request Header Fields Too Large: the header block is at least " +
                                std::to_string(received) + " bytes, at most " +
                                std::to_string(settings.maxHeaderBytes) + "\n"});
        return;
    }
    const std::string_view line = m_pending;
    const std::size_t space = line.find(' ');
    // Example: 1500 bytes with no space give a 501 naming 1500 bytes; a first space at 1025 gives
    // 1025.
    if (space == std::string_view::npos || space > kRequestLineSlack) {
        // No method is that long: it names nothing this server implements.
        refuseRequest({501, "501 Not Implemented: the method is at least " +
                                std::to_string(space == std::string_view::npos ? line.size() : space) +
                                " bytes long; only GET and HEAD are served\n"});
        return;
    }
    std::string_view target = line.substr(space + 1);
    // The target runs to the next space or line end. When none has come yet, `whole` is false and
    // the router gets only the part seen so far.
    const std::size_t end = target.find_first_of(" \r\n");
    const bool whole = end != std::string_view::npos;
    m_closeAfter = true;
    m_route = ServerCounters::Route::Refused;
    send(m_context.router.targetTooLong(target.substr(0, end), whole));
}

void HttpConnection::refuseRequest(const Refusal &refusal)
{
    m_closeAfter = true;
    m_route = ServerCounters::Route::Refused;
    send(RequestRouter::refusal(refusal));
}

void HttpConnection::dispatch()
{
    try {
        // No deadline while the answer is made: drawing has its own wait limit.
        ConnectionDeadlines::clear(m_watch);
        // The routed request carries the header size from the scanner, not from the parser.
        const CheckedRequest request{m_parser->get().base(), m_target, m_scanner.fieldBytes()};
        Routed routed = m_context.router.route(request);
        m_route = routed.route;
        // A route can only add a close; it never cancels one decided by the head.
        m_closeAfter = m_closeAfter || routed.closeAfter;
        if (routed.toDraw)
            drawLater(std::move(*routed.toDraw), routed.coding);
        else
            send(std::move(routed.answer));
    } catch (const std::exception &error) {
        noteCaught("answering a request", error.what());
        close();
    }
}

void HttpConnection::drawLater(GraphLookup lookup, ContentCoding coding)
{
    m_drawnCoding = coding;
    // The format is read before the lookup is moved, because the stopping answer needs it.
    const AnswerFormat format = std::visit([](const auto &parsed) { return parsed.format; }, lookup.parsed);
    // The queue may call `deliver` on another thread: the outcome is posted back to this socket's
    // executor, and the captured `self` keeps the connection alive until drawn() runs.
    auto deliver = [self = shared_from_this()](DrawingOutcome outcome) {
        asio::post(self->m_socket.get_executor(),
                   [self, outcome = std::move(outcome)]() mutable { self->drawn(std::move(outcome)); });
    };
    // An accepted submission is owed one answered() call; m_owesDrawing makes sure it is made
    // exactly once, by settleDrawing().
    if (m_context.drawing.submit(std::move(lookup), m_socket.native_handle(), std::move(deliver))) {
        m_owesDrawing = true;
        return;
    }
    // The server is stopping: nothing new is drawn.
    m_closeAfter = true;
    send(m_context.router.answerOf(m_context.drawing.stoppingAnswer(format)));
}

// On this connection's thread: what the drawing queue made of the chart.
void HttpConnection::drawn(DrawingOutcome outcome)
{
    using Kind = DrawingOutcome::Kind;
    // Drawn and Busy are counted; Gone and Failed send nothing and close the connection.
    switch (outcome.kind) {
    case Kind::Drawn:
        m_context.counters.countDrawing(outcome.took);
        // The reason, with the file it names, is for the operator only.
        if (outcome.answer.status >= 500 && !outcome.answer.detail.empty())
            log("sitegauge-graphd: a chart answered " + std::to_string(outcome.answer.status) + ": " +
                outcome.answer.detail);
        send(m_context.router.answerOf(outcome.answer, m_drawnCoding));
        return;
    case Kind::Busy:
        ++m_context.counters.busyAnswers;
        send(m_context.router.answerOf(outcome.answer));
        return;
    case Kind::Stopping:
        send(m_context.router.answerOf(outcome.answer));
        return;
    case Kind::Gone:
        ++m_context.counters.abandoned;
        close();
        return;
    case Kind::Failed:
        noteCaught("drawing a chart", outcome.caught);
        close();
        return;
    }
}

void HttpConnection::noteCaught(std::string_view where, std::string_view what)
{
    ++m_context.counters.exceptionsCaught;
    log("sitegauge-graphd: " + std::string(where) + " for " + escapedControlBytes(m_target, true) +
        " failed: " + std::string(what) + "; the connection is closed");
}

void HttpConnection::log(const std::string &line)
{
    // With no logger, nothing is logged. A throwing logger is only counted, so logging never ends
    // a connection.
    if (!m_context.logger)
        return;
    try {
        m_context.logger(line);
    } catch (const std::exception &) {
        // The log itself failed: all that is left is to count it.
        ++m_context.counters.logFailures;
    }
}

void HttpConnection::send(HttpAnswer answer)
{
    // An answer that arrives after close(), such as a late drawing outcome, is dropped.
    if (m_closed)
        return;
    try {
        // A stopping server takes no further request on this connection.
        m_closeAfter = m_closeAfter || m_context.drawing.isStopping();
        m_outgoing = std::move(answer);
        // The answer and its head are members because the async write below reads them until it
        // completes.
        m_outHead = writeAnswerHead(m_outgoing, {m_headRequest, m_closeAfter, m_http10KeepAlive});
        ConnectionDeadlines::set(m_watch, Phase::Sending, Clock::now() + m_context.settings.sendTimeout);
        // A HEAD, or an answer with no body (a 304), sends no body bytes.
        const std::string_view body = m_headRequest || !m_outgoing.hasBody ? std::string_view() : m_outgoing.body();
        // The head and the body go out as one gathered write, so the body is never copied into the
        // head.
        const std::array<asio::const_buffer, 2> buffers = {asio::buffer(m_outHead),
                                                           asio::buffer(body.data(), body.size())};
        asio::async_write(
            m_socket, buffers,
            [self = shared_from_this()](const boost::system::error_code &error, std::size_t) { self->sent(error); });
    } catch (const std::exception &error) {
        noteCaught("writing an answer", error.what());
        close();
    }
}

void HttpConnection::sent(const boost::system::error_code &error)
{
    // Logging and settling come before the error test, so each answer is counted, and each drawing
    // settled, even when the write fails.
    logAnswer();
    settleDrawing();
    if (error) {
        close();
        return;
    }
    if (m_closeAfter)
        lingerThenClose();
    else
        beginRequest();
}

void HttpConnection::logAnswer()
{
    m_context.counters.countAnswer(m_route, m_outgoing.status);
    if (!m_context.logger)
        return;
    // An answer given before any byte was read, through refuse(), is timed from m_headStart.
    const auto since = m_requestStarted ? m_requestTime : m_headStart;
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    log(GraphHttpServer::logLine(m_method.empty() ? "-" : m_method, m_target.empty() ? "-" : m_target,
                                 m_outgoing.status, m_outgoing.body().size(), milliseconds));
}

// After the last answer, the client may still be sending (a body not read,
// the rest of a refused stream): closing now would reset the connection and
// could destroy the answer before the client reads it. So the sending side
// is shut, and what still comes is read and dropped, for a short while.
void HttpConnection::lingerThenClose()
{
    boost::system::error_code ignored;
    // Shutting the sending side sends the client the end of the stream, while its remaining bytes
    // can still be read. The buffers and the parser are freed, since nothing more is parsed.
    m_socket.shutdown(Socket::shutdown_send, ignored);
    m_outgoing = {};
    m_pending.clear();
    m_parser.reset();
    ConnectionDeadlines::set(m_watch, Phase::Sending, Clock::now() + kDrainTime);
    drainUntilClosed();
}

void HttpConnection::drainUntilClosed()
{
    m_socket.async_wait(Socket::wait_read, [self = shared_from_this()](const boost::system::error_code &error) {
        if (error) {
            self->close();
            return;
        }
        for (;;) {
            boost::system::error_code readError;
            // Reads until the socket has nothing more. Once more than kDrainBytes (262144) have
            // been dropped, or the client ends or fails, the connection closes.
            const std::size_t got = self->m_socket.read_some(asio::buffer(scratch()), readError);
            if (readError == asio::error::would_block || readError == asio::error::try_again)
                break;
            self->m_drained += got;
            if (readError || got == 0 || self->m_drained > kDrainBytes) {
                self->close();
                return;
            }
        }
        // The socket is drained; the connection waits for its next bytes, up to the drain
        // deadline.
        self->drainUntilClosed();
    });
}

void HttpConnection::settleDrawing()
{
    if (m_owesDrawing) {
        m_owesDrawing = false;
        m_context.drawing.answered();
    }
}

void HttpConnection::close()
{
    if (m_closed)
        return;
    // Set first, so a second call returns at once and no later send() writes anything.
    m_closed = true;
    settleDrawing();
    // The watch is deregistered before the socket is closed.
    m_context.deadlines.closed(m_watch);
    boost::system::error_code ignored;
    m_socket.close(ignored);
    // The connection gives back its refusal slot if it holds one, otherwise its place under the
    // per-address limits.
    if (m_refusal)
        m_refusal.reset();
    else
        m_context.limits.release(m_address);
}

} // namespace graphd
