#pragma once

#include "connectioncontext.h"
#include "connectiondeadlines.h"
#include "contentcoding.h"
#include "drawingqueue.h"
#include "headcheck.h"
#include "httpanswer.h"
#include "refusalslots.h"
#include "servercounters.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace graphd {

struct GraphLookup;

// The body of a GET or HEAD: read to find where the next request starts, then dropped.
struct DiscardedBody
{
    struct value_type
    {};
    struct reader
    {
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields> &, value_type &)
        {}
        void init(const boost::optional<std::uint64_t> &, boost::beast::error_code &error) { error = {}; }
        template <class Buffers>
        std::size_t put(const Buffers &buffers, boost::beast::error_code &error)
        {
            error = {};
            return boost::asio::buffer_size(buffers);
        }
        void finish(boost::beast::error_code &error) { error = {}; }
    };
};

// One client connection on a network thread: reads each request head (and
// body) through the parser, refuses what is not strict HTTP/1.1, hands the
// rest to the router, and writes the answers in order, keeping the
// connection for the next request or closing it. Lives as long as an
// operation of its own holds it.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    using Socket = boost::asio::ip::tcp::socket;
    using Clock = std::chrono::steady_clock;

    // Without `refusal`, admitted: counted by the connection limits and
    // released when it closes; with it, over a limit and told so, holding
    // the slot until it closes.
    HttpConnection(Socket socket, const ConnectionContext &context, std::string address,
                   std::optional<RefusalSlots::Slot> refusal);
    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // Serves requests until the client or a deadline ends the connection.
    void start();
    // Sends `answer` before any request, then closes: a connection over a limit.
    void refuse(HttpAnswer answer);

private:
    using Parser = boost::beast::http::request_parser<DiscardedBody>;

    void beginRequest();
    void waitReadable();
    void readAvailable();
    void proceed();
    // Feeds the parser; false when the connection is no longer reading.
    bool parse();
    bool headArrived();
    void dispatch();
    void drawLater(GraphLookup lookup, ContentCoding coding);
    void drawn(DrawingOutcome outcome);
    // Logs and counts an exception caught while serving this connection.
    void noteCaught(std::string_view where, std::string_view what);
    void log(const std::string &line);
    void send(HttpAnswer answer);
    void sent(const boost::system::error_code &error);
    void sendContinue();
    void refuseRequest(const Refusal &refusal);
    void refuseParseError(const boost::system::error_code &error);
    void refuseOverLongHead();
    void lingerThenClose();
    void drainUntilClosed();
    void close();
    // The answer a drawing owed is written, or never will be.
    void settleDrawing();
    void logAnswer();

    Socket m_socket;
    const ConnectionContext &m_context;
    const std::string m_address;
    std::optional<RefusalSlots::Slot> m_refusal;
    ConnectionDeadlines::Watch m_watch;
    bool m_closed = false;
    bool m_owesDrawing = false;                            // entered in the drawing registry, answer not yet written
    ContentCoding m_drawnCoding = ContentCoding::Identity; // the coding the chart being drawn is sent in

    std::string m_pending; // received, not yet taken by the parser
    std::optional<Parser> m_parser;
    HeadLineScanner m_scanner;
    Clock::time_point m_headStart;   // the head deadline counts from here
    Clock::time_point m_requestTime; // the request's first byte
    bool m_requestStarted = false;
    bool m_headChecked = false;
    bool m_headRequest = false;
    bool m_closeAfter = false;
    bool m_http10KeepAlive = false;
    std::string m_method;
    std::string m_target;
    ServerCounters::Route m_route = ServerCounters::Route::Other;

    HttpAnswer m_outgoing;
    std::string m_outHead;
    std::size_t m_drained = 0;
};

} // namespace graphd
