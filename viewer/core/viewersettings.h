#pragma once

#include <QString>

namespace viewer {

// What the main window is built with. The program itself always takes the
// build-time values; tests point a window at their own server and folder.
struct ViewerSettings
{
    QString graphServiceHost; // host[:port] of the graph service
    QString makerHomePage;    // the page the link and "About" open
    QString programFolder;    // where the temporary graph file is written

    static ViewerSettings fromBuild();
};

} // namespace viewer
