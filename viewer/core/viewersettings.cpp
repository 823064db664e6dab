#include "viewersettings.h"

#include "buildsettings.h"

#include <QCoreApplication>

ViewerSettings ViewerSettings::fromBuild()
{
    return {QString::fromUtf8(BuildSettings::GraphServiceHost),
            QString::fromUtf8(BuildSettings::MakerHomePage),
            QCoreApplication::applicationDirPath()};
}
