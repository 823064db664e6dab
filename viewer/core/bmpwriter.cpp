#include "bmpwriter.h"

#include "errors.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace viewer {

namespace {

// Passes the encoder's writes on to the unbuffered file and keeps the reason
// of the first that fails. A write the disk takes only in part sets no reason
// (Qt then says "Unknown error"), so the rest is written again, which fails
// with the disk's own reason ("No space left on device"); the encoder itself
// looks at few of its writes.
class ReasonKeepingDevice : public QIODevice
{
public:
    explicit ReasonKeepingDevice(QFileDevice &file) : m_file(file) { open(QIODevice::WriteOnly); }

    bool failed() const { return !m_reason.isEmpty(); }
    QString reason() const { return m_reason; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        if (failed())
            return -1;
        for (qint64 done = 0; done < length;) {
            const qint64 wrote = m_file.write(data + done, length - done);
            if (wrote <= 0) {
                m_reason = m_file.errorString();
                return -1;
            }
            done += wrote;
        }
        return length;
    }

private:
    QFileDevice &m_file;
    QString m_reason;
};

} // namespace

void saveBitmapAsBmp(const QImage &picture, const QString &path)
{
    QSaveFile file(path);
    // Where no temporary sibling can be made (a folder we may write files in
    // but not create them), write the file itself rather than fail.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw InOutError(FileOperation::Create, path, file.errorString());

    ReasonKeepingDevice device(file);
    QImageWriter writer(&device, "bmp");
    if (!writer.write(picture) || device.failed()) {
        const QString reason = device.failed() ? device.reason() : writer.errorString();
        file.cancelWriting();
        throw InOutError(FileOperation::Write, path, reason);
    }
    if (!file.commit())
        throw InOutError(FileOperation::Write, path, file.errorString());
}

} // namespace viewer
