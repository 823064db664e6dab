/*
 * Derives the message-box caption from the program file's path.
 */
#include "applicationtitle.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace viewer {

QString applicationTitleFromProgramPath(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    // Cutting at the first full stop turns "/opt/tools/graphVIEW.x.exe" into "graphVIEW", returned
    // as "Graphview"; a name beginning with a full stop ends up empty.
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle()
{
    return applicationTitleFromProgramPath(QCoreApplication::applicationFilePath());
}

} // namespace viewer
