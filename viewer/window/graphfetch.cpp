#include "graphfetch.h"

#include "downloadjob.h"
#include "pngdecodejob.h"
#include "requesturl.h"

#include <QFile>

GraphFetch::GraphFetch(QNetworkAccessManager &manager, const QString &address, const QString &temporaryPath,
                       QObject *parent)
    : QObject(parent), m_temporaryPath(temporaryPath),
      m_download(std::make_unique<DownloadJob>(manager, requestUrlFromAddress(address), temporaryPath))
{
    connect(m_download.get(), &DownloadJob::finished, this, &GraphFetch::onDownloaded);
}

GraphFetch::~GraphFetch()
{
    abort();
}

void GraphFetch::start()
{
    m_download->start();
}

void GraphFetch::onDownloaded()
{
    switch (m_download->outcome()) {
    case DownloadJob::Outcome::Written:
        m_decode = std::make_unique<PngDecodeJob>(m_temporaryPath);
        connect(m_decode.get(), &PngDecodeJob::finished, this, &GraphFetch::onDecoded);
        m_decode->start();
        return;
    case DownloadJob::Outcome::NotConnected:
        finish(Outcome::NotConnected);
        return;
    case DownloadJob::Outcome::FileError:
    default:
        finish(Outcome::Failed, m_download->fileError());
        return;
    }
}

void GraphFetch::onDecoded()
{
    if (!m_decode->succeeded()) {
        finish(Outcome::Failed, m_decode->error());   // the file stays for a look
        return;
    }
    m_picture = m_decode->takePicture();
    QFile::remove(m_temporaryPath);   // a failure to delete is no failure of the fetch
    finish(Outcome::Decoded);
}

void GraphFetch::finish(Outcome outcome, std::exception_ptr error)
{
    m_outcome = outcome;
    m_error = error;
    emit finished();
}

void GraphFetch::abort()
{
    if (!isRunning())
        return;
    m_outcome = Outcome::Aborted;
    if (m_decode) {
        m_decode->cancel();
        m_decode.reset();                    // waits for the thread, which stops between rows
        QFile::remove(m_temporaryPath);      // written whole, but this fetch made it
    } else {
        m_download->abort();                 // removes what it had begun
    }
}
