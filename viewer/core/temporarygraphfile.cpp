#include "temporarygraphfile.h"

#include "errors.h"
#include "freshfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace viewer {

namespace {

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString pathIn(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(kTemporaryGraphFileName));
}

// The path with links and dots resolved, its folder's and its own, even a
// link to a file not there yet (a save writes through it); empty when the
// folder is not there.
QString resolvedPath(const QString &path)
{
    constexpr int kMostLinks = 16;
    QFileInfo file(path);
    for (int link = 0; link < kMostLinks && file.isSymLink(); ++link)
        file = QFileInfo(file.symLinkTarget());
    const QString resolved = file.canonicalFilePath();
    if (!resolved.isEmpty())
        return resolved;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(file.fileName());
}

} // namespace

QString temporaryGraphFolder(const QString &programFolder)
{
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable())
        return programFolder;
    // Made on demand, as a fresh account has no cache folder yet; a folder
    // that cannot be made shows when the file is created in it.
    const QString cache = cacheFolder();
    QDir().mkpath(cache);
    return cache;
}

QString temporaryGraphPath(const QString &programFolder)
{
    return pathIn(temporaryGraphFolder(programFolder));
}

QStringList temporaryGraphPlaces(const QString &programFolder)
{
    return {pathIn(programFolder), pathIn(cacheFolder())};
}

std::unique_ptr<FreshFile> createTemporaryGraphFile(const QString &programFolder)
{
    const QString first = temporaryGraphPath(programFolder);
    try {
        return std::make_unique<FreshFile>(first);
    } catch (const InOutError &) {
        const QString cache = cacheFolder();
        if (QFileInfo(first).absolutePath() == QFileInfo(pathIn(cache)).absolutePath())
            throw;
        QDir().mkpath(cache);
        return std::make_unique<FreshFile>(pathIn(cache));
    }
}

bool isTemporaryGraphName(const QString &path, const QString &programFolder)
{
    const QString chosen = resolvedPath(path);
    if (chosen.isEmpty())
        return false;
    for (const QString &place : temporaryGraphPlaces(programFolder)) {
        if (chosen == resolvedPath(place))
            return true;
    }
    return false;
}

} // namespace viewer
