#include "downloadjob.h"

#include "errors.h"
#include "freshfile.h"
#include "networksetup.h"
#include "redirectrule.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

DownloadJob::DownloadJob(QNetworkAccessManager &manager, const QUrl &url, const QString &destinationPath,
                         const DownloadOptions &options, QObject *parent)
    : QObject(parent), m_manager(manager), m_url(url), m_destinationPath(destinationPath), m_options(options)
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
    if (!next.isEmpty() && m_redirects < MaximumRedirects) {
        ++m_redirects;
        releaseReply();
        send(next);
        return;
    }

    m_taking = true;
    try {
        m_file = createFreshFile(m_destinationPath);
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
    char piece[ReadPieceSize];
    bool wrote = false;
    while (m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(piece, ReadPieceSize);
        if (got <= 0)
            break;
        if (m_file->write(piece, got) != got) {
            fail(InOutError(QStringLiteral("write"), m_destinationPath, m_file->errorString()));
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
        onHeaders();        // headers and the end may come in one go
    if (!m_reply)
        return;             // redirected, or the file could not be created
    if (!m_taking) {
        finish(Outcome::NotConnected);   // refused, unresolvable, unreachable, reset early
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
    m_file->unsetError();
    m_file->close();
    if (m_file->error() != QFileDevice::NoError) {
        fail(InOutError(QStringLiteral("close"), m_destinationPath, m_file->errorString()));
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
    if (m_file)
        m_file->close();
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
        m_file->close();
        QFile::remove(m_destinationPath);
    }
}
