#include "freshfile.h"

#include "errors.h"

#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void cannotCreate(const QString &path, const QString &reason)
{
    throw InOutError(QStringLiteral("create"), path, reason);
}

#if defined(Q_OS_UNIX)

QString systemReason(int error)
{
    return qt_error_string(error);
}

// Adopts an open descriptor; the QFile closes it.
std::unique_ptr<QFile> adopt(int descriptor, const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const QString reason = file->errorString();
        ::close(descriptor);
        cannotCreate(path, reason);
    }
    return file;
}

#endif

} // namespace

std::unique_ptr<QFile> createFreshFile(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    // Two rounds: a link or file planted again between the removal and the
    // creation makes the exclusive creation fail rather than follow it.
    int lastError = 0;
    for (int round = 0; round < 2; ++round) {
        const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (created >= 0)
            return adopt(created, path);
        lastError = errno;
        if (lastError != EEXIST)
            cannotCreate(path, systemReason(lastError));

        struct stat standing {};
        if (::lstat(name.constData(), &standing) != 0) {
            lastError = errno;
            if (lastError == ENOENT)
                continue;   // gone meanwhile: create it now
            cannotCreate(path, systemReason(lastError));
        }
        if (S_ISDIR(standing.st_mode))
            cannotCreate(path, systemReason(EISDIR));
        if (S_ISLNK(standing.st_mode) || S_ISREG(standing.st_mode)) {
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                cannotCreate(path, systemReason(errno));
            continue;
        }
        const int opened = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0)
            cannotCreate(path, systemReason(errno));
        return adopt(opened, path);
    }
    cannotCreate(path, systemReason(lastError));
#else
    const QFileInfo standing(path);
    if ((standing.isSymLink() || standing.isFile()) && !QFile::remove(path))
        cannotCreate(path, QFile(path).errorString());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        cannotCreate(path, file->errorString());
    return file;
#endif
}
