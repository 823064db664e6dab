#include "internetrequest.h"

#include "internetsession.h"
#include "redirectrule.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

void InternetRequest::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    if (!reply->isFinished())
        reply->abort();
    // Not deleteLater(): the session's manager goes right after us, and no
    // signal of this reply is being delivered while we run.
    delete reply;
}

InternetRequest::InternetRequest(const InternetSession &session, const QUrl &url,
                                 const DownloadOptions &options)
    : m_session(session), m_options(options)
{
    send(url);
}

void InternetRequest::send(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_session.clientName());
    // Redirects are followed here, not by Qt: Qt 6.4, following them itself
    // over a kept-alive connection, now and then sends a request twice.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply.reset(m_session.manager().get(request));
    // Qt stops taking data from the socket when this much waits unread.
    m_reply->setReadBufferSize(m_options.readBufferSize);
}

InternetRequest::~InternetRequest() = default;

bool InternetRequest::headersArrived() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QUrl InternetRequest::redirectTarget() const
{
    return ::redirectTarget(m_reply->url(), m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            m_reply->rawHeader("Location"));
}

bool InternetRequest::open()
{
    for (;;) {
        if (headersArrived()) {
            const QUrl next = redirectTarget();
            if (next.isEmpty() || m_redirects == MaximumRedirects)
                return true;
            ++m_redirects;
            send(next);     // the previous reply is aborted and released
            continue;
        }
        if (m_reply->isFinished())
            return false;   // refused, unresolvable, unreachable, reset early
        if (!waitForProgress(m_options.connectTimeout)) {
            m_reply->abort();
            return false;
        }
    }
}

qint64 InternetRequest::read(char *buffer, qint64 maximum)
{
    for (;;) {
        if (m_reply->bytesAvailable() > 0)
            return qMax<qint64>(0, m_reply->read(buffer, maximum));
        // Finished, whether at the end of the body or broken off: what
        // arrived has been read.
        if (m_reply->isFinished())
            return 0;
        if (!waitForProgress(m_options.stallTimeout)) {
            m_reply->abort();
            return 0;
        }
    }
}

bool InternetRequest::waitForProgress(std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QObject::connect(m_reply.get(), &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    QObject::connect(m_reply.get(), &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(m_reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeout);

    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return !timedOut;
}
