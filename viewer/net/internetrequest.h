#pragma once

// The request handle of a download: one GET of an address under a session,
// read in small pieces. Waiting runs a local event loop that excludes user
// input, so windows keep painting but take no clicks or keys meanwhile.

#include "downloadoptions.h"

#include <QUrl>

#include <chrono>
#include <memory>

class InternetSession;
class QNetworkReply;

class InternetRequest
{
public:
    InternetRequest(const InternetSession &session, const QUrl &url,
                    const DownloadOptions &options = DownloadOptions());
    // Aborts an unfinished transfer and releases the reply.
    ~InternetRequest();
    InternetRequest(const InternetRequest &) = delete;
    InternetRequest &operator=(const InternetRequest &) = delete;

    // Waits until the answer's headers arrive (true) or the address cannot
    // be opened: refused, unresolvable, unreachable, or no headers within the
    // connect time-out (false). Redirects are followed on the way; otherwise
    // the answer's status is not looked at.
    bool open();

    // At most this many redirects are followed; the answer after the last
    // is taken as it is.
    static constexpr int MaximumRedirects = 50;

    // Waits for up to `maximum` bytes of the body. Returns 0 at the end of
    // the body, after a broken transfer, or after the stall time-out passed
    // with no bytes; never negative.
    qint64 read(char *buffer, qint64 maximum);

private:
    void send(const QUrl &url);
    bool headersArrived() const;
    // Where the answer redirects to, if it does and the move is allowed:
    // within http and https, never from https down to http.
    QUrl redirectTarget() const;
    // Runs the event loop until the reply signals progress or `timeout`
    // passes; false on time-out.
    bool waitForProgress(std::chrono::milliseconds timeout);

    struct ReplyDeleter
    {
        void operator()(QNetworkReply *reply) const;
    };
    const InternetSession &m_session;
    DownloadOptions m_options;
    int m_redirects = 0;
    std::unique_ptr<QNetworkReply, ReplyDeleter> m_reply;
};
