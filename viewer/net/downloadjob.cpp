#include "downloadjob.h"

#include "errors.h"
#include "freshfile.h"
#include "networksetup.h"
#include "redirectrule.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

DownloadJob::DownloadJob(QNetworkAccessManager &manager, const QUrl &url, const QString &destinationPath,
                         const DownloadOptions &options, QObject *parent)
    : DownloadJob(
          manager, url, [destinationPath] { return std::make_unique<FreshFile>(destinationPath); }, options, parent)
{}

DownloadJob::DownloadJob(QNetworkAccessManager &manager, const QUrl &url, FileMaker makeFile,
                         const DownloadOptions &options, QObject *parent)
    : QObject(parent), m_manager(manager), m_url(url), m_makeFile(std::move(makeFile)), m_options(options)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DownloadJob::onTimeout);
}

DownloadJob::~DownloadJob()
{
    abort();
}

void DownloadJob::start()
{
    if (m_started)
        return;
    m_started = true;
    send(m_url);
}

void DownloadJob::send(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, programClientName());
    // The body as the server sends it: a coding Qt would inflate in memory,
    // whatever its size, is not even asked for. Set by hand, the header also
    // keeps Qt from decoding any coding the server applies anyway.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are followed here, not by Qt: Qt 6.4, following them itself
    // over a kept-alive connection, now and then sends a request twice.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The program keeps no state: a cookie an answer sets is neither kept
    // nor sent with the next request.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    m_reply = m_manager.get(request);
    // Qt stops taking data from the socket when this much waits unread.
    m_reply->setReadBufferSize(m_options.readBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadJob::onHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadJob::writeAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadJob::onReplyFinished);
    m_timer.start(m_options.connectTimeout);
}

void DownloadJob::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    // Later: this may run inside one of the reply's own signals.
    reply->deleteLater();
}

bool DownloadJob::headersArrived() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

void DownloadJob::onHeaders()
{
    if (m_taking || !m_reply || !headersArrived())
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl next = redirectTarget(m_reply->url(), status, m_reply->rawHeader("Location"));
    if (!next.isEmpty() && m_redirects < kMostRedirects) {
        ++m_redirects;
        releaseReply();
        send(next);
        return;
    }

    m_taking = true;
    try {
        m_file = m_makeFile();
        m_destinationPath = m_file->path();
    } catch (const InOutError &error) {
        fail(error);
        return;
    }
    m_timer.start(m_options.stallTimeout);
    writeAvailable();
}

void DownloadJob::writeAvailable()
{
    if (!m_taking || !m_reply)
        return;
    char piece[kReadPieceSize];
    bool wrote = false;
    while (m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(piece, kReadPieceSize);
        if (got <= 0)
            break;
        try {
            m_file->write(piece, got);
        } catch (const InOutError &error) {
            // What was written so far goes, so the disk is as free as before.
            m_file->remove();
            fail(error);
            return;
        }
        wrote = true;
    }
    if (wrote)
        m_timer.start(m_options.stallTimeout);
}

void DownloadJob::onReplyFinished()
{
    if (!m_taking)
        onHeaders(); // headers and the end may come in one go
    if (!m_reply)
        return; // redirected, or the file could not be created
    if (!m_taking) {
        finish(Outcome::NotConnected); // refused, unresolvable, unreachable, reset early
        return;
    }
    // Finished, whether at the end of the body or broken off: what arrived
    // is written.
    writeAvailable();
    if (m_reply)
        closeFile();
}

void DownloadJob::onTimeout()
{
    if (!m_taking) {
        finish(Outcome::NotConnected);
        return;
    }
    // A stall ends the transfer like a failed read.
    writeAvailable();
    if (m_reply)
        closeFile();
}

void DownloadJob::closeFile()
{
    try {
        m_file->finishWriting();
    } catch (const InOutError &error) {
        m_file->remove();
        fail(error);
        return;
    }
    finish(Outcome::Written);
}

void DownloadJob::fail(const InOutError &error)
{
    m_fileError = std::make_exception_ptr(error);
    finish(Outcome::FileError);
}

void DownloadJob::finish(Outcome outcome)
{
    m_outcome = outcome;
    m_timer.stop();
    releaseReply();
    if (outcome != Outcome::Written)
        m_file.reset(); // closed; a file that failed was removed before
    emit finished();
}

void DownloadJob::abort()
{
    if (!isRunning())
        return;
    m_outcome = Outcome::Aborted;
    m_timer.stop();
    releaseReply();
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
}

std::unique_ptr<FreshFile> DownloadJob::takeFile()
{
    if (m_outcome != Outcome::Written)
        return nullptr;
    return std::move(m_file);
}
