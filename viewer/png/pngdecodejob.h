#pragma once

// Decodes one PNG file on a worker thread, so the window that asked keeps
// painting however large the picture; the result comes back on the asking
// thread by a queued signal.

#include "pngimage.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>

class QIODevice;
class QThread;

namespace viewer {

class PngDecodeJob : public QObject
{
    Q_OBJECT

public:
    // Decodes the file at `path` (PngImage::loadFromFile).
    explicit PngDecodeJob(const QString &path, QObject *parent = nullptr);
    // Decodes what `source` reads, an open file that `path` names in errors
    // (PngImage::load); the worker alone reads it until finished().
    PngDecodeJob(std::unique_ptr<QIODevice> source, const QString &path, QObject *parent = nullptr);
    // Cancels a decoding still running and waits for its thread.
    ~PngDecodeJob() override;

    // Starts decoding on a thread of its own.
    void start();
    // Asks the decoding to stop soon; finished() is not emitted afterwards.
    void cancel();

    bool isRunning() const { return m_running; }
    QString path() const { return m_path; }
    // After finished(): the decoded picture, or the error (InOutError or
    // PngError, errors.h) that stopped it, for the caller to rethrow where
    // it reports errors.
    bool succeeded() const { return !m_error; }
    PngImage takePicture() { return std::move(m_picture); }
    std::exception_ptr error() const { return m_error; }

signals:
    // Emitted on the job's own thread once the decoding has ended.
    void finished();

private:
    void decode();
    void onDecoded();

    const QString m_path;
    std::unique_ptr<QIODevice> m_source;
    std::unique_ptr<QThread> m_thread;
    std::atomic_bool m_cancel{false};
    bool m_running = false;
    // Written by the worker before it posts onDecoded(), read after it.
    PngImage m_picture;
    std::exception_ptr m_error;
};

} // namespace viewer
