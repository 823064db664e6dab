// The start-up's font warmer: it ends whether or not an application comes,
// and a window built while it works gets the fonts it would get without it.
#include "mainwindow.h"
#include "startupwarmer.h"
#include "windowfonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QtTest>

using namespace viewer;

class StartupWarmerTest : public QObject
{
    Q_OBJECT

public:
    explicit StartupWarmerTest(StartupWarmer &warmer) : m_warmer(warmer) {}

private slots:
    void windowBuiltWhileWarming();
    void finishTwice();

private:
    StartupWarmer &m_warmer;
};

void StartupWarmerTest::windowBuiltWhileWarming()
{
    // Built at once, racing the warmer for the font database.
    MainWindow window;
    const QFont expected = windowFont();
    QCOMPARE(QFontInfo(window.font()).family(), QFontInfo(expected).family());
    QCOMPARE(QFontInfo(window.font()).pixelSize(), 11);
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    QVERIFY(!labels.isEmpty());
    for (const QLabel *label : labels)
        QVERIFY2(QFontInfo(label->font()).pixelSize() == 11, qPrintable(label->objectName()));
}

void StartupWarmerTest::finishTwice()
{
    m_warmer.finish();
    m_warmer.finish();
    QCOMPARE(QFontInfo(windowFont()).pixelSize(), 11);
}

int main(int argc, char *argv[])
{
    {
        // No application ever comes (its construction failed): the warmer
        // must still end instead of waiting for one.
        StartupWarmer abandoned;
    }
    StartupWarmer warmer;
    QApplication application(argc, argv);
    warmer.applicationStarted();
    StartupWarmerTest test(warmer);
    const int status = QTest::qExec(&test, argc, argv);
    warmer.finish();
    return status;
}

#include "tst_startupwarmer.moc"
