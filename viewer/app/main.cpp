// Sitegauge Viewer: fetches a ranking graph of web sites and shows it.

#include "applicationicon.h"
#include "mainwindow.h"
#include "networksetup.h"
#include "startupwarmer.h"

#include <QApplication>

using namespace viewer;

int main(int argc, char *argv[])
{
    StartupWarmer warmer;
    QApplication application(argc, argv);
    warmer.applicationStarted();

    application.setWindowIcon(applicationIcon());
    useSystemProxySettings();

    MainWindow window;
    window.show();
    const int status = application.exec();
    warmer.finish();
    return status;
}
