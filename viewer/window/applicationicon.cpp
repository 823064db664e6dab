/*
 * Builds the icon from resource images of 16, 32 and 48 pixels.
 */
#include "applicationicon.h"

namespace viewer {

QIcon applicationIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/sitegauge-%1.png").arg(side), QSize(side, side));
    return icon;
}

} // namespace viewer
