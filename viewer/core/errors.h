#pragma once

// The program's failures: file errors carry the file they are about, an
// answer that is not HTTP the address it came from; what() holds the whole
// message in UTF-8, ready for the error display.

#include <QCoreApplication>
#include <QString>

#include <stdexcept>

namespace viewer {

// A failure about one file: its path and the reason, and the whole message.
class FileError : public std::runtime_error
{
public:
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

protected:
    FileError(const QString &message, const QString &path, const QString &reason)
        : std::runtime_error(message.toStdString()), m_path(path), m_reason(reason)
    {}

private:
    QString m_path;
    QString m_reason;
};

// What was being done to a file when it failed.
enum class FileOperation { Create, Open, Read, Write, Close };

// A file could not be created, opened, read, written or closed.
class InOutError : public FileError
{
    Q_DECLARE_TR_FUNCTIONS(InOutError)

public:
    // "Cannot <operation> file "<path>": <reason>", e.g.
    // Cannot write file "/opt/sitegauge/temp.png": No space left on device
    InOutError(FileOperation operation, const QString &path, const QString &reason)
        : FileError(tr("Cannot %1 file \"%2\": %3").arg(operationName(operation), path, reason), path, reason)
    {}

    static QString operationName(FileOperation operation)
    {
        switch (operation) {
        case FileOperation::Create:
            return tr("create");
        case FileOperation::Open:
            return tr("open");
        case FileOperation::Read:
            return tr("read");
        case FileOperation::Write:
            return tr("write");
        case FileOperation::Close:
            break;
        }
        return tr("close");
    }
};

// A file is not a PNG image the decoder can show: a bad signature or header,
// damaged or missing image data, an unknown critical chunk, or an image too
// large to hold. The reason is the PNG library's own wording where it has one.
class PngError : public FileError
{
    Q_DECLARE_TR_FUNCTIONS(PngError)

public:
    PngError(const QString &path, const QString &reason)
        : FileError(tr("Cannot read PNG image \"%1\": %2").arg(path, reason), path, reason)
    {}
};

// The server's answer cannot be read as HTTP: not HTTP at all, a head over
// the download's limit, a body whose framing is broken before it began.
class AnswerError : public std::runtime_error
{
    Q_DECLARE_TR_FUNCTIONS(AnswerError)

public:
    // "Cannot read the answer from "<address>": <reason>"
    AnswerError(const QString &address, const QString &reason)
        : std::runtime_error(tr("Cannot read the answer from \"%1\": %2").arg(address, reason).toStdString()),
          m_address(address), m_reason(reason)
    {}

    QString address() const { return m_address; }
    QString reason() const { return m_reason; }

private:
    QString m_address;
    QString m_reason;
};

} // namespace viewer
