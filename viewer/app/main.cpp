// Sitegauge Viewer: fetches a ranking graph of web sites and shows it.

#include "applicationicon.h"
#include "mainwindow.h"
#include "networksetup.h"

#include <QApplication>

using namespace viewer;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    application.setWindowIcon(applicationIcon());
    useSystemProxySettings();

    MainWindow window;
    window.show();
    return application.exec();
}
