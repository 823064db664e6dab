// The status bar's own behaviour: the system's status-bar font, kept even
// inside a window that sets a font of its own.

#include "controlstatusbar.h"
#include "testwindows.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

using namespace viewer;

namespace {

// A window with the bar at its bottom, 27 pixels high, and a label placed
// on the bar as the viewer places its link.
struct BarWindow
{
    BarWindow()
    {
        QFont windowFont(QStringLiteral("DejaVu Serif"));
        windowFont.setPixelSize(20);
        window.setFont(windowFont);
        window.setCentralWidget(new QWidget);
        bar = new ControlStatusBar(&window);
        bar->setFixedHeight(27);
        window.setStatusBar(bar);
        hosted = new QLabel(QStringLiteral("127.0.0.1:8808"), bar);
        hosted->setGeometry(8, 8, 180, 13);
        window.resize(400, 300);
    }

    bool show() { return showExposed(window); }

    QMainWindow window;
    ControlStatusBar *bar = nullptr;
    QLabel *hosted = nullptr;
};

} // namespace

class ControlStatusBarTest : public QObject
{
    Q_OBJECT

private slots:
    void usesTheStatusBarFont();
};

void ControlStatusBarTest::usesTheStatusBarFont()
{
    BarWindow ui;
    const QFont system = QApplication::font("QStatusBar");
    QCOMPARE(ui.bar->font().family(), system.family());
    QCOMPARE(ui.bar->font().pointSizeF(), system.pointSizeF());
    QVERIFY(ui.bar->font() != ui.window.font());
    // What it hosts follows the bar unless it sets a font of its own.
    QCOMPARE(ui.hosted->font().family(), system.family());

    // A font the window takes later does not reach the bar either.
    QFont later(QStringLiteral("DejaVu Sans Mono"));
    later.setPixelSize(17);
    later.setItalic(true);
    ui.window.setFont(later);
    QCOMPARE(ui.bar->font().family(), system.family());
    QCOMPARE(ui.bar->font().pointSizeF(), system.pointSizeF());
    QCOMPARE(ui.bar->font().italic(), system.italic());
}

QTEST_MAIN(ControlStatusBarTest)
#include "tst_controlstatusbar.moc"
