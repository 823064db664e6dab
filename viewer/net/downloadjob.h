#pragma once

// One download of an address to a file, driven by Qt Network's signals: no
// waiting, no event loop of its own. The window starts it and carries on
// painting; finished() says how it ended.

#include "downloadoptions.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <memory>

class InOutError;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class DownloadJob : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Running,        // not started, or under way
        Written,        // the body that arrived is in the file, which is closed
        NotConnected,   // the address could not be opened; the file was not touched
        FileError,      // the file could not be created, written or closed
        Aborted,        // abort() ended it; a file it had begun is removed
    };

    // `manager` is shared by every download of the window and must outlive
    // the job.
    DownloadJob(QNetworkAccessManager &manager, const QUrl &url, const QString &destinationPath,
                const DownloadOptions &options = DownloadOptions(), QObject *parent = nullptr);
    // Aborts a download still under way, as abort() does.
    ~DownloadJob() override;

    // Sends the request. The answer's headers must arrive within the connect
    // time-out (counted afresh for each answer when redirected), or the
    // address counts as not opened. Redirects are followed by redirectTarget()
    // (redirectrule.h), at most MaximumRedirects of them; the answer after the
    // last is taken as it is. Otherwise the status is not looked at: the body
    // of any answer is written, in reads of at most ReadPieceSize bytes, to a
    // file created anew (freshfile.h), exactly as the server sent it. A body
    // that breaks off or stalls for the stall time-out ends the transfer
    // there, with what arrived written.
    void start();

    // Ends the download at once: the transfer is dropped and a file it had
    // begun to write is removed. finished() is not emitted for it.
    void abort();

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_started && m_outcome == Outcome::Running; }
    // The InOutError (errors.h) of a FileError outcome, for the caller to
    // rethrow where it reports errors; null otherwise.
    std::exception_ptr fileError() const { return m_fileError; }
    QString destinationPath() const { return m_destinationPath; }

    static constexpr int MaximumRedirects = 50;
    static constexpr qint64 ReadPieceSize = 1024;

signals:
    // Emitted once, when the outcome is known (never for abort()). The job
    // may be deleted from a slot connected to it only with deleteLater().
    void finished();

private:
    void send(const QUrl &url);
    void releaseReply();
    bool headersArrived() const;
    void onHeaders();
    void writeAvailable();
    void onReplyFinished();
    void onTimeout();
    void closeFile();
    void finish(Outcome outcome);
    void fail(const InOutError &error);

    QNetworkAccessManager &m_manager;
    const QUrl m_url;
    const QString m_destinationPath;
    const DownloadOptions m_options;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QFile> m_file;
    QTimer m_timer;
    int m_redirects = 0;
    bool m_started = false;
    bool m_taking = false;   // the answer's body is being written
    Outcome m_outcome = Outcome::Running;
    std::exception_ptr m_fileError;
};
