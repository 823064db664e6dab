// The graph request address: composed from the request's values exactly as
// given, and the link's caption. How the window fills the values in is
// tested with the window (tests/viewer/window/tst_requestinputs.cpp).

#include "requestaddress.h"

#include <QtTest>

using namespace viewer;

// Table-driven checks of composeRequestAddress and linkCaptionFromAddress, both called as plain
// functions.
class RequestAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void composes_data();
    void composes();
    void linkCaption_data();
    void linkCaption();
};

void RequestAddressTest::composes_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("periodIndex");
    QTest::addColumn<QString>("expected");

    // %1 is the width and %2 the period letter appended to r=10. For example, width 640 with
    // period index 0 gives "…w=640&h=480&r=10m&y=r", and each line then adds a "&u=" part.
    const QString base = QStringLiteral("http://h:1/graph?w=%1&h=480&r=10%2&y=r");
    QTest::newRow("months") << QStringList{"a.com", "b.com"} << 640 << 0 << base.arg(640).arg("m") + "&u=a.com&u=b.com";
    QTest::newRow("years") << QStringList{"a.com"} << 640 << 1 << base.arg(640).arg("y") + "&u=a.com";
    // An index of -1 must give the same "y" as index 1.
    QTest::newRow("no item selected") << QStringList{"a.com"} << 640 << -1 << base.arg(640).arg("y") + "&u=a.com";
    // No lines add no u part at all, while an empty middle line still adds an empty "u=".
    QTest::newRow("empty list") << QStringList{} << 640 << 0 << base.arg(640).arg("m");
    QTest::newRow("empty middle line") << QStringList{"a.com", "", "b.com"} << 640 << 0
                                       << base.arg(640).arg("m") + "&u=a.com&u=&u=b.com";
    // Spaces, '#', '&', '=' and '%' go into the address unescaped, and the width of 1 shows no
    // minimum is applied.
    QTest::newRow("odd characters as typed")
        << QStringList{" a b#c&d=%e "} << 1 << 0 << base.arg(1).arg("m") + "&u= a b#c&d=%e ";
}

void RequestAddressTest::composes()
{
    QFETCH(QStringList, lines);
    QFETCH(int, width);
    QFETCH(int, periodIndex);
    QFETCH(QString, expected);
    // The fixed 480 and 10 are the values that appear as h=480 and r=10 in base.
    const RequestInputs inputs{QStringLiteral("h:1"), lines, width, 480, 10, periodIndex};
    QCOMPARE(composeRequestAddress(inputs), expected);
}

void RequestAddressTest::linkCaption_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("caption");
    // The scheme and a trailing slash are dropped, while the port and any path are kept.
    QTest::newRow("default") << "http://127.0.0.1:8808/"
                             << "127.0.0.1:8808";
    QTest::newRow("https with path") << "https://example.org/about/"
                                     << "example.org/about";
    QTest::newRow("no scheme") << "example.org"
                               << "example.org";
}

void RequestAddressTest::linkCaption()
{
    QFETCH(QString, address);
    QFETCH(QString, caption);
    QCOMPARE(linkCaptionFromAddress(address), caption);
}

QTEST_MAIN(RequestAddressTest)
#include "tst_requestaddress.moc"
