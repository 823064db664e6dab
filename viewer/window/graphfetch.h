#pragma once

// One run of "Get...", without the window: the answer downloaded to the
// temporary file, then decoded on a worker thread from that same open file.
// Driven by signals from start() to finished(); the window goes on painting
// meanwhile.

#include "pngimage.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

namespace viewer {

class DownloadJob;
class FreshFile;
class PngDecodeJob;

class GraphFetch : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Running,
        Decoded,      // the picture is ready; the temporary file is deleted
        NotConnected, // the address could not be opened; no file was touched
        Failed,       // error() says why; a file already written stays
        Aborted,      // abort() ended it
    };

    // The answer goes to the temporary file beside the program, or in the
    // cache folder (temporarygraphfile.h).
    GraphFetch(const QString &address, const QString &programFolder, QObject *parent = nullptr);
    // Aborts a fetch still under way, as abort() does.
    ~GraphFetch() override;

    void start();
    // Ends the fetch at once: the transfer is dropped or the decoding
    // cancelled, and the temporary file of this fetch is removed.
    // finished() is not emitted for it.
    void abort();

    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::Running; }
    // Failed: the file, answer or decoder error (InOutError, AnswerError,
    // PngError), to be
    // rethrown where the window reports errors.
    std::exception_ptr error() const { return m_error; }
    // Decoded: the picture.
    PngImage takePicture() { return std::move(m_picture); }

signals:
    void finished();

private:
    void onDownloaded();
    void onDecoded();
    void finish(Outcome outcome, std::exception_ptr error = {});

    std::unique_ptr<DownloadJob> m_download;
    // The file the download wrote, open, until the decoding has ended.
    std::unique_ptr<FreshFile> m_file;
    std::unique_ptr<PngDecodeJob> m_decode;
    Outcome m_outcome = Outcome::Running;
    std::exception_ptr m_error;
    PngImage m_picture;
};

} // namespace viewer
