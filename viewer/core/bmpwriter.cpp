#include "bmpwriter.h"

#include "errors.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

void saveBitmapAsBmp(const QImage &picture, const QString &path)
{
    QSaveFile file(path);
    // Where no temporary sibling can be made (a folder we may write files in
    // but not create them), write the file itself rather than fail.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throw InOutError(FileOperation::Create, path, file.errorString());

    QImageWriter writer(&file, "bmp");
    if (!writer.write(picture)) {
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        throw InOutError(FileOperation::Write, path, reason);
    }
    if (!file.commit())
        throw InOutError(FileOperation::Write, path, file.errorString());
}
