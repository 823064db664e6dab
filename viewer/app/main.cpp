// Sitegauge Viewer: fetches a ranking graph of web sites and shows it.

#include "applicationicon.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    application.setWindowIcon(applicationIcon());

    MainWindow window;
    window.show();
    return application.exec();
}
