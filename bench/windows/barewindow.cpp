// The reference of the start-up benchmark under Wine: a bare Qt window of the
// viewer's size, built with the same Qt for Windows, shown and nothing more.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(855, 538);
    window.show();
    return application.exec();
}
