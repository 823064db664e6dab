/*
 * Builds the program's settings from the build-time host and home page, decoded as UTF-8, and the
 * running program's folder.
 */
#include "viewersettings.h"

#include "buildsettings.h"

#include <QCoreApplication>

namespace viewer {

ViewerSettings ViewerSettings::fromBuild()
{
    return {QString::fromUtf8(BuildSettings::kGraphServiceHost), QString::fromUtf8(BuildSettings::kMakerHomePage),
            QCoreApplication::applicationDirPath()};
}

} // namespace viewer
