#include "freshfile.h"

#include "errors.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "windowsfile.h"

#include <QDir>

#include <string>

#include <windows.h>
#endif

namespace viewer {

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

#elif defined(Q_OS_WIN)

namespace {

[[noreturn]] void failWithLastError(FileOperation operation, const QString &path, DWORD error)
{
    fail(operation, path, windowsErrorMessage(error));
}

std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Removes what stands at `name` without opening or following it: a file, a
// link to a file or a folder (the link only), a read-only file included.
// A folder stays and is reported; so is a file that cannot go (another
// program holds it open).
void removeStanding(const std::wstring &name, const QString &path)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return; // gone meanwhile: create it now
        failWithLastError(FileOperation::Create, path, error);
    }
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
        fail(FileOperation::Create, path, QStringLiteral("Is a directory")); // as on POSIX systems
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // A link to a folder is itself a folder entry.
    const BOOL removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND)
        failWithLastError(FileOperation::Create, path, GetLastError());
}

} // namespace

FreshFile::FreshFile(const QString &path) : m_path(path)
{
    const std::wstring name = nativeName(path);
    // Two rounds: whatever is planted again between the removal and the
    // creation makes the exclusive creation fail rather than be used.
    for (int round = 0; round < 2; ++round) {
        // CREATE_NEW never opens what stands at the name, and with
        // FILE_FLAG_OPEN_REPARSE_POINT a link there counts as standing.
        // DELETE access lets remove() delete this very file.
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = handle;
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            failWithLastError(FileOperation::Create, path, error);
        removeStanding(name, path);
    }
    failWithLastError(FileOperation::Create, path, ERROR_FILE_EXISTS);
}

FreshFile::~FreshFile()
{
    if (m_handle)
        CloseHandle(m_handle);
}

void FreshFile::write(const char *data, qint64 size)
{
    if (!m_handle)
        failWithLastError(FileOperation::Write, m_path, ERROR_INVALID_HANDLE);
    while (size > 0) {
        constexpr qint64 kMostAtOnce = qint64(1) << 30;
        const DWORD piece = DWORD(size > kMostAtOnce ? kMostAtOnce : size);
        DWORD wrote = 0;
        if (!WriteFile(m_handle, data, piece, &wrote, nullptr))
            failWithLastError(FileOperation::Write, m_path, GetLastError());
        data += wrote;
        size -= wrote;
    }
}

void FreshFile::finishWriting()
{
    // Windows reports a write error at the write; the file is read back
    // through this same handle, so nothing the cache holds can be lost to
    // the reading. Flushing to the disk would only cost time.
}

std::unique_ptr<QIODevice> FreshFile::openForReading() const
{
    // A duplicate shares this handle's file and its position, and keeps the
    // file open whatever happens to the name; this handle writes no more.
    if (!m_handle)
        failWithLastError(FileOperation::Read, m_path, ERROR_INVALID_HANDLE);
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, m_handle, process, &copy, GENERIC_READ, FALSE, 0))
        failWithLastError(FileOperation::Read, m_path, GetLastError());
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(copy, start, nullptr, FILE_BEGIN)) {
        const DWORD error = GetLastError();
        CloseHandle(copy);
        failWithLastError(FileOperation::Read, m_path, error);
    }
    std::unique_ptr<QFile> file = readingFileOverHandle(copy, m_path);
    if (!file)
        fail(FileOperation::Read, m_path, QStringLiteral("cannot read through the open file"));
    return file;
}

void FreshFile::remove()
{
    // Deleting through the handle deletes this very file: while it is open
    // nobody else may rename or delete it (it is not shared for deletion),
    // so the name still leads to it. The name goes when the last handle to
    // the file closes, this one now; the decoder has closed its own.
    if (!m_handle)
        return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(m_handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(m_handle);
    m_handle = nullptr;
}

#endif

} // namespace viewer
