// Sitegauge Viewer: fetches a ranking graph of web sites and shows it.

#include "applicationicon.h"
#include "main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    application.setWindowIcon(applicationIcon());

    TForm1 Form1;
    Form1.show();
    return application.exec();
}
