/*
 * Checks LinkLabel's click rules with real mouse presses and releases counted by a QSignalSpy on
 * clicked, then checks its hand cursor and its plain-text format.
 */
#include "linklabel.h"

#include <QSignalSpy>
#include <QTest>

using namespace viewer;

class LinkLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void clicks_data();
    void clicks();
    void pointsWithAHand();
};

void LinkLabelTest::clicks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<int>("clicks");

    // The label is 180 by 13, so (179, 12) is its last pixel. Only a left press released inside
    // the label counts, wherever the mouse moved in between.
    const int left = Qt::LeftButton;
    QTest::newRow("left click") << left << QPoint(10, 6) << QPoint(10, 6) << 1;
    QTest::newRow("left click at the far corner") << left << QPoint(179, 12) << QPoint(179, 12) << 1;
    QTest::newRow("moved but released over it") << left << QPoint(10, 6) << QPoint(150, 2) << 1;
    // x 250 lies past the right edge and y -3 above the top, so releases there count no click.
    QTest::newRow("released outside") << left << QPoint(10, 6) << QPoint(250, 6) << 0;
    QTest::newRow("released above") << left << QPoint(10, 6) << QPoint(10, -3) << 0;
    QTest::newRow("right click") << int(Qt::RightButton) << QPoint(10, 6) << QPoint(10, 6) << 0;
    QTest::newRow("middle click") << int(Qt::MiddleButton) << QPoint(10, 6) << QPoint(10, 6) << 0;
}

void LinkLabelTest::clicks()
{
    QFETCH(int, button);
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, releaseAt);
    QFETCH(int, clicks);

    QWidget window;
    auto *link = new LinkLabel(&window);
    // Same text and geometry as the link BarWindow places on the status bar.
    link->setText(QStringLiteral("127.0.0.1:8808"));
    link->setGeometry(8, 8, 180, 13);
    window.resize(300, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(link, &LinkLabel::clicked);

    QTest::mousePress(link, Qt::MouseButton(button), {}, pressAt);
    QTest::mouseRelease(link, Qt::MouseButton(button), {}, releaseAt);

    QCOMPARE(clicked.count(), clicks);
}

void LinkLabelTest::pointsWithAHand()
{
    LinkLabel link;
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    // A caption is shown as written, never read as markup.
    link.setText(QStringLiteral("<b>x</b>"));
    QCOMPARE(link.textFormat(), Qt::PlainText);
}

QTEST_MAIN(LinkLabelTest)
#include "tst_linklabel.moc"
