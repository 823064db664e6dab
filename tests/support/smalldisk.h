#pragma once

// A small disk of its own mounted over a folder for as long as this lives: a
// tmpfs of a given size, to fill up for real. Needs root and mount(8);
// isMounted() says whether it worked, for tests to skip if not.

#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(Q_OS_UNIX)
#include <sys/statvfs.h>
#else
#include <QStorageInfo>
#endif

class SmallDisk
{
public:
    SmallDisk(const QString &folder, qint64 bytes) : m_folder(folder)
    {
        m_mounted =
            run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), folder});
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_folder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }

    // Bytes still free on the disk; -1 when it cannot be told.
    qint64 freeBytes() const
    {
#if defined(Q_OS_UNIX)
        struct statvfs disk
        {};
        if (::statvfs(m_folder.toLocal8Bit().constData(), &disk) != 0)
            return -1;
        return qint64(disk.f_bavail) * qint64(disk.f_frsize);
#else
        const QStorageInfo disk(m_folder);
        return disk.isValid() ? disk.bytesAvailable() : -1;
#endif
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString m_folder;
    bool m_mounted = false;
};
