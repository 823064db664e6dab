#include "temporarygraphfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString temporaryGraphFolder(const QString &programFolder)
{
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable())
        return programFolder;
    // Made on demand, as a fresh account has no cache folder yet; a folder
    // that cannot be made shows when the file is created in it.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(cache);
    return cache;
}

QString temporaryGraphPath(const QString &programFolder)
{
    return QDir(temporaryGraphFolder(programFolder)).filePath(QLatin1String(TemporaryGraphFileName));
}
