#include "pngdecodejob.h"

#include <QIODevice>
#include <QThread>

namespace viewer {

PngDecodeJob::PngDecodeJob(const QString &path, QObject *parent) : QObject(parent), m_path(path) {}

PngDecodeJob::PngDecodeJob(std::unique_ptr<QIODevice> source, const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_source(std::move(source))
{}

PngDecodeJob::~PngDecodeJob()
{
    cancel();
    if (m_thread)
        m_thread->wait();
}

void PngDecodeJob::start()
{
    if (m_thread)
        return;
    m_running = true;
    m_thread.reset(QThread::create([this] { decode(); }));
    m_thread->start();
}

void PngDecodeJob::cancel()
{
    m_cancel = true;
    m_running = false;
}

void PngDecodeJob::decode()
{
    // Nothing may leave a thread's function: every error is kept for the
    // asking thread.
    try {
        PngImage picture;
        if (m_source)
            picture.load(*m_source, m_path, &m_cancel);
        else
            picture.loadFromFile(m_path, &m_cancel);
        m_picture = std::move(picture);
        m_source.reset(); // closed once read, so the file can go at once on any system
    } catch (...) {
        m_error = std::current_exception();
    }
    // Queued to this object's thread; dropped if the job is gone by then,
    // which cannot be before this thread has ended (see the destructor).
    QMetaObject::invokeMethod(this, &PngDecodeJob::onDecoded, Qt::QueuedConnection);
}

void PngDecodeJob::onDecoded()
{
    m_thread->wait(); // its function has returned; let it end
    if (m_cancel)
        return;
    m_running = false;
    emit finished();
}

} // namespace viewer
