#pragma once

// A folder mounted read-only over itself for as long as this lives: the one
// way to make a folder that even root cannot write into. Needs root and
// mount(8); isReadOnly() says whether it worked, for tests to skip if not.

#include <QProcess>
#include <QString>
#include <QStringList>

class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &folder) : m_folder(folder)
    {
        if (!run({QStringLiteral("--bind"), folder, folder}))
            return;
        m_mounted = true;
        m_readOnly = run({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), folder});
    }
    ~ReadOnlyMount()
    {
        if (m_mounted)
            run({m_folder}, QStringLiteral("umount"));
    }
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;

    bool isReadOnly() const { return m_readOnly; }

private:
    static bool run(const QStringList &arguments, const QString &program = QStringLiteral("mount"))
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
};
