#pragma once

// Things a test plants where a file is to be made: named pipes, sockets,
// device nodes and files the system will not let anyone remove. Each returns
// false when it cannot be planted here (device nodes and immutable files
// need root, and a file system that has them). Elsewhere than on POSIX
// systems none of them can be planted.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace StandingNodes {

#if defined(Q_OS_UNIX)

inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool plantPipe(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
}

// A socket bound at the path; the socket itself is closed again, the node stays.
inline bool plantSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket < 0)
        return false;
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(socket);
    return bound;
}

// A node of the character device that swallows whatever is written (1, 3).
inline bool plantDevice(const QString &path)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

inline bool makeImmutable(const QString &path)
{
    return run(QStringLiteral("chattr"), {QStringLiteral("+i"), path});
}

inline bool makeMutable(const QString &path)
{
    return run(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
}

#else

inline bool plantPipe(const QString &)
{
    return false;
}
inline bool plantSocket(const QString &)
{
    return false;
}
inline bool plantDevice(const QString &)
{
    return false;
}
inline bool makeImmutable(const QString &)
{
    return false;
}
inline bool makeMutable(const QString &)
{
    return false;
}

#endif

} // namespace StandingNodes
