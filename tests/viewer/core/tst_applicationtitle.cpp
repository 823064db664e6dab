// The application title that captions every message box: the program file's
// name up to its first full stop, first letter upper case, the rest lower.

#include "applicationtitle.h"

#include <QtTest>

using namespace viewer;

class TestApplicationTitle : public QObject
{
    Q_OBJECT

private slots:
    void fromProgramPath_data();
    void fromProgramPath();
    void ofThisProgram();
};

void TestApplicationTitle::fromProgramPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/sitegauge"
                           << "Sitegauge";
    QTest::newRow("with extension") << "C:/Apps/SITEGAUGE.EXE"
                                    << "Sitegauge";
    QTest::newRow("first full stop") << "/opt/my.viewer.bin"
                                     << "My";
    QTest::newRow("mixed case") << "/opt/SiteGauge"
                                << "Sitegauge";
    QTest::newRow("a full stop in the folder does not count") << "/opt/v1.2/sitegauge"
                                                              << "Sitegauge";
    QTest::newRow("name starting with a full stop") << "/opt/.sitegauge"
                                                    << "";
    QTest::newRow("one letter") << "/bin/s"
                                << "S";
}

void TestApplicationTitle::fromProgramPath()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(applicationTitleFromProgramPath(path), title);
}

void TestApplicationTitle::ofThisProgram()
{
    // This test program's own file: "tst_applicationtitle".
    QCOMPARE(applicationTitle(), QStringLiteral("Tst_applicationtitle"));
}

QTEST_GUILESS_MAIN(TestApplicationTitle)
#include "tst_applicationtitle.moc"
