#include "internetrequest.h"

#include "internetsession.h"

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
    : m_options(options)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, session.clientName());
    m_reply.reset(session.manager().get(request));
    // Qt stops taking data from the socket when this much waits unread.
    m_reply->setReadBufferSize(options.readBufferSize);
}

InternetRequest::~InternetRequest() = default;

bool InternetRequest::headersArrived() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool InternetRequest::open()
{
    for (;;) {
        if (headersArrived())
            return true;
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
