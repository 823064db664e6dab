#include "freshfile.h"

#include "errors.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace {

[[noreturn]] void fail(FileOperation operation, const QString &path, const QString &reason)
{
    throw InOutError(operation, path, reason);
}

#if defined(Q_OS_UNIX)

// Read at once, before anything else can change errno.
[[noreturn]] void failWithErrno(FileOperation operation, const QString &path, int error)
{
    fail(operation, path, qt_error_string(error));
}

int duplicate(int descriptor)
{
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

#endif

} // namespace

#if defined(Q_OS_UNIX)

FreshFile::FreshFile(const QString &path) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    // Two rounds: whatever is planted again between the removal and the
    // creation makes the exclusive creation fail rather than be used.
    for (int round = 0; round < 2; ++round) {
        // Exclusive creation never opens what stands at the path, so a pipe
        // or a device there cannot block it, and a link is not followed.
        m_descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_descriptor >= 0)
            return;
        if (errno != EEXIST)
            failWithErrno(FileOperation::Create, path, errno);

        struct stat standing
        {};
        if (::lstat(name.constData(), &standing) != 0) {
            if (errno == ENOENT)
                continue; // gone meanwhile: create it now
            failWithErrno(FileOperation::Create, path, errno);
        }
        if (S_ISDIR(standing.st_mode))
            failWithErrno(FileOperation::Create, path, EISDIR);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            failWithErrno(FileOperation::Create, path, errno);
    }
    failWithErrno(FileOperation::Create, path, EEXIST);
}

FreshFile::~FreshFile()
{
    ::close(m_descriptor);
}

void FreshFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(m_descriptor, data, size_t(size));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(FileOperation::Write, m_path, errno);
        }
        // A short write is followed by the next, which names the reason.
        data += wrote;
        size -= wrote;
    }
}

void FreshFile::finishWriting()
{
    // Every close of a descriptor hands the file system its chance to
    // report; closing a copy keeps this one open for reading back.
    const int copy = duplicate(m_descriptor);
    if (copy < 0)
        failWithErrno(FileOperation::Close, m_path, errno);
    if (::close(copy) != 0 && errno != EINTR)
        failWithErrno(FileOperation::Close, m_path, errno);
}

std::unique_ptr<QIODevice> FreshFile::openForReading() const
{
    const int copy = duplicate(m_descriptor);
    if (copy < 0)
        failWithErrno(FileOperation::Read, m_path, errno);
    // The copy shares the file position with this descriptor, which writes
    // no more.
    if (::lseek(copy, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(copy);
        failWithErrno(FileOperation::Read, m_path, error);
    }
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(copy, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(copy);
        fail(FileOperation::Read, m_path, file->errorString());
    }
    return file;
}

void FreshFile::remove()
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat mine
    {};
    struct stat named
    {};
    if (::fstat(m_descriptor, &mine) != 0 || ::lstat(name.constData(), &named) != 0)
        return;
    if (mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlink(name.constData());
}

#else

// Elsewhere an open file cannot be removed or replaced, so the name keeps
// leading to the file while it is open.
FreshFile::FreshFile(const QString &path) : m_path(path)
{
    const QFileInfo standing(path);
    if ((standing.isSymLink() || standing.isFile()) && !QFile::remove(path))
        fail(FileOperation::Create, path, QFile(path).errorString());
    m_file = std::make_unique<QFile>(path);
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered))
        fail(FileOperation::Create, path, m_file->errorString());
}

FreshFile::~FreshFile() = default;

void FreshFile::write(const char *data, qint64 size)
{
    if (m_file->write(data, size) != size)
        fail(FileOperation::Write, m_path, m_file->errorString());
}

void FreshFile::finishWriting()
{
    if (!m_file->flush())
        fail(FileOperation::Close, m_path, m_file->errorString());
}

std::unique_ptr<QIODevice> FreshFile::openForReading() const
{
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly))
        fail(FileOperation::Read, m_path, file->errorString());
    return file;
}

void FreshFile::remove()
{
    m_file->close();
    QFile::remove(m_path);
}

#endif
