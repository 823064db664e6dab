#pragma once

// A file this program created for itself, written through its own open
// descriptor and read back through the same open file, whatever the name
// has come to point at meanwhile.

#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;

namespace viewer {

class FreshFile
{
public:
    // Creates a regular file at `path`, readable and writable, exclusively
    // and without following a link. Whatever stands at the path and is not a
    // folder (a file, a link, a pipe, a socket, a device node) is removed
    // first; a link's target stays untouched, and nothing standing there is
    // ever opened, so nothing can block. Throws InOutError (errors.h) with
    // the operation "create" when the file cannot be made: a folder stands
    // there, or what stands there cannot be removed (an immutable file; on
    // Windows also a file another program holds open).
    //
    // On Windows the file is shared for reading only while it is open, so no
    // other program can write, rename or delete it meanwhile.
    explicit FreshFile(const QString &path);
    // Closes the file; the file stays.
    ~FreshFile();
    FreshFile(const FreshFile &) = delete;
    FreshFile &operator=(const FreshFile &) = delete;

    QString path() const { return m_path; }

    // Writes all `size` bytes at the end of what was written so far. Throws
    // InOutError "write" with the system's own reason (a full disk reads "No
    // space left on device").
    void write(const char *data, qint64 size);
    // Reports a write error that the file system keeps for the close, as a
    // network file system may: InOutError "close".
    void finishWriting();
    // The same open file, for reading from its start; independent of this
    // object's lifetime. Throws InOutError "read" when it cannot be had.
    std::unique_ptr<QIODevice> openForReading() const;
    // Removes the file's name, as long as the name still leads to this file.
    void remove();

private:
    QString m_path;
#if defined(Q_OS_UNIX)
    int m_descriptor = -1;
#elif defined(Q_OS_WIN)
    void *m_handle = nullptr; // a HANDLE; null once closed
#else
#error "FreshFile is written for POSIX systems and Windows"
#endif
};

} // namespace viewer
