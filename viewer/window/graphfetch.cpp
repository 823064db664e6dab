#include "graphfetch.h"

#include "downloadjob.h"
#include "errors.h"
#include "freshfile.h"
#include "pngdecodejob.h"
#include "requesturl.h"
#include "temporarygraphfile.h"

#include <QIODevice>

namespace viewer {

GraphFetch::GraphFetch(const QString &address, const QString &programFolder, QObject *parent)
    : QObject(parent), m_download(std::make_unique<DownloadJob>(requestUrlFromAddress(address), [programFolder] {
          return createTemporaryGraphFile(programFolder);
      }))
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
        // The decoder reads the very file the download wrote, whatever
        // stands at its name by now.
        m_file = m_download->takeFile();
        try {
            m_decode = std::make_unique<PngDecodeJob>(m_file->openForReading(), m_file->path());
        } catch (const InOutError &) {
            finish(Outcome::Failed, std::current_exception());
            return;
        }
        connect(m_decode.get(), &PngDecodeJob::finished, this, &GraphFetch::onDecoded);
        m_decode->start();
        return;
    case DownloadJob::Outcome::NotConnected:
        finish(Outcome::NotConnected);
        return;
    case DownloadJob::Outcome::FileError:
    case DownloadJob::Outcome::BadAnswer:
    default:
        finish(Outcome::Failed, m_download->error());
        return;
    }
}

void GraphFetch::onDecoded()
{
    if (!m_decode->succeeded()) {
        m_file.reset(); // closed; the file stays for a look
        finish(Outcome::Failed, m_decode->error());
        return;
    }
    m_picture = m_decode->takePicture();
    m_file->remove(); // a failure to delete is no failure of the fetch
    m_file.reset();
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
        m_decode.reset(); // waits for the thread, which stops between rows
        m_file->remove(); // written whole, but this fetch made it
        m_file.reset();
    } else {
        m_download->abort(); // removes what it had begun
    }
}

} // namespace viewer
