#pragma once

// One download of an address to a file over a connection of its own, driven
// by the socket's signals: no waiting, no event loop of its own. The window
// starts it and carries on painting; finished() says how it ended.

#include "answerreader.h"
#include "downloadoptions.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>

class QTcpSocket;

namespace viewer {

class FreshFile;
class InOutError;

class DownloadJob : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Running,      // not started, or under way
        Written,      // the body that arrived is in the file, which takeFile() hands over
        NotConnected, // the address could not be opened; the file was not touched
        BadAnswer,    // the answer's head was not HTTP or over its limit; the file was not touched
        FileError,    // the file could not be created, written or closed
        Aborted,      // abort() ended it; a file it had begun is removed
    };

    // Makes the file the body goes to, once the answer's headers are in:
    // throws InOutError when it cannot.
    using FileMaker = std::function<std::unique_ptr<FreshFile>()>;

    // The body goes to a FreshFile (freshfile.h) at the path.
    DownloadJob(const QUrl &url, const QString &destinationPath, const DownloadOptions &options = DownloadOptions(),
                QObject *parent = nullptr);
    // The body goes to the file `makeFile` makes.
    DownloadJob(const QUrl &url, FileMaker makeFile, const DownloadOptions &options = DownloadOptions(),
                QObject *parent = nullptr);
    // Aborts a download still under way, as abort() does.
    ~DownloadJob() override;

    // Sends the request, over a connection of its own (closed when the job
    // ends, however it ends) to the host or to the proxy the system names
    // for the address. The answer's headers must arrive within the connect
    // time-out (counted afresh for each answer when redirected), or the
    // address counts as not opened; more than AnswerReader::kMostHeadBytes
    // of them, or a head that is not HTTP, end the job as BadAnswer at once.
    // Redirects are followed by redirectTarget()
    // (redirectrule.h), at most kMostRedirects of them; the answer after the
    // last is taken as it is. Otherwise the status is not looked at: the body
    // of any answer is written, in reads of at most kReadPieceSize bytes, to
    // a file created anew, exactly as the server sent it. A body that breaks
    // off or stalls for the stall time-out ends the transfer there, with what
    // arrived written. A write that fails (a full disk) removes the file.
    // Neither cookies an answer sets are kept, nor any sent.
    void start();

    // Ends the download at once: the transfer is dropped and a file it had
    // begun to write is removed. finished() is not emitted for it.
    void abort();

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_started && m_outcome == Outcome::Running; }
    // The InOutError of a FileError outcome or the AnswerError of a
    // BadAnswer one (errors.h), for the caller to rethrow where it reports
    // errors; null otherwise.
    std::exception_ptr error() const { return m_error; }
    // Where the body went; empty until the file is made.
    QString destinationPath() const { return m_destinationPath; }
    // Written: the file, still open, for reading back what was written.
    // Empty otherwise, and after the first call.
    std::unique_ptr<FreshFile> takeFile();

    static constexpr int kMostRedirects = 50;
    static constexpr qint64 kReadPieceSize = 1024;

signals:
    // Emitted once, when the outcome is known (never for abort()). The job
    // may be deleted from a slot connected to it only with deleteLater().
    void finished();

private:
    void send(const QUrl &url);
    void releaseSocket();
    void onConnected();
    void onReadable();
    void onSocketEnded();
    bool onHeaders();
    bool writeBody(const QByteArray &body);
    void onTimeout();
    void closeFile();
    void finish(Outcome outcome);
    void fail(const InOutError &error);

    const QUrl m_originalUrl;
    const FileMaker m_makeFile;
    const DownloadOptions m_options;
    QUrl m_url; // the address asked now, after any redirects
    QString m_destinationPath;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_request;
    AnswerReader m_answer;
    std::unique_ptr<FreshFile> m_file;
    QTimer m_timer;
    int m_redirects = 0;
    bool m_started = false;
    bool m_taking = false; // the answer's body is being written
    Outcome m_outcome = Outcome::Running;
    std::exception_ptr m_error;
};

} // namespace viewer
