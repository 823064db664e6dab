// Sitegauge Viewer: fetches a ranking graph of web sites and shows it.

#include "main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/sitegauge-%1.png").arg(size), QSize(size, size));
    application.setWindowIcon(icon);

    TForm1 Form1;
    Form1.show();
    return application.exec();
}
