/*
 * Tests PanelSplitter, a 4-pixel bar that resizes the fixed-width panel to its left. It also tests
 * splitterTargetWidth, the pure rule that turns a proposed width into the panel's new width. The
 * drag tests press, move and release the mouse on the bar through QTest. While dragging, only a
 * line in the window moves; the panel takes the line's width on release, and Escape drops the
 * drag. SplitWindow builds the layout with no margins or spacing, so the splitter's x equals the
 * panel's width and expected positions follow by adding the drag distance to 161.
 */
#include "panelsplitter.h"
#include "testwindows.h"

#include <QHBoxLayout>
#include <QTest>

using namespace viewer;

namespace {

// Panel | splitter | rest, laid out as in the viewer's window.
struct SplitWindow
{
    explicit SplitWindow(int windowWidth = 400)
    {
        // Zero margins and spacing keep the bar flush against the panel, so its x is exactly the
        // panel's width.
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        panel = new QWidget;
        // The starting width every drag is measured from: a drag of 40 puts the line at 161 + 40 =
        // 201.
        panel->setFixedWidth(161);
        splitter = new PanelSplitter(panel, &window);
        rest = new QWidget;
        row->addWidget(panel);
        row->addWidget(splitter);
        // Stretch 1 gives the rest all width left after the panel and the 4-pixel bar.
        row->addWidget(rest, 1);
        window.resize(windowWidth, 200);
    }

    bool show() { return showExposed(window); }

    // In the splitter's own coordinates: x 2 lies inside the 4-pixel bar and y 100 is half the
    // 200-pixel height. gripMovedBy shifts only x, so the line lands at 161 + dx.
    QPoint grip() const { return QPoint(2, 100); }
    QPoint gripMovedBy(int dx) const { return QPoint(2 + dx, 100); }

    QWidget window;
    QWidget *panel = nullptr;
    PanelSplitter *splitter = nullptr;
    QWidget *rest = nullptr;
};

} // namespace

class PanelSplitterTest : public QObject
{
    Q_OBJECT

private slots:
    void targetWidth_data();
    void targetWidth();

    void dragShowsLineAndResizesOnRelease();
    void dragToMinimumOrLessClosesThePanel();
    void dragKeepsTheOtherSideOpen_data();
    void dragKeepsTheOtherSideOpen();
    void escapeCancelsTheDrag();
    void closedPanelOpensAgain();
    void barLooksAndPointsLikeASplitter();
};

// A proposal at or below minSize gives 0, and one above maximum gives maximum. When maximum is
// below minSize, every row gives 0: 25 against 30 and 20 closes, and so does 60.
void PanelSplitterTest::targetWidth_data()
{
    QTest::addColumn<int>("proposed");
    QTest::addColumn<int>("minSize");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("expected");

    QTest::newRow("inside the limits") << 200 << 30 << 500 << 200;
    QTest::newRow("just above the minimum") << 31 << 30 << 500 << 31;
    QTest::newRow("exactly the minimum closes") << 30 << 30 << 500 << 0;
    QTest::newRow("below the minimum closes") << 10 << 30 << 500 << 0;
    QTest::newRow("negative closes") << -50 << 30 << 500 << 0;
    QTest::newRow("at the maximum") << 500 << 30 << 500 << 500;
    QTest::newRow("beyond the maximum") << 800 << 30 << 500 << 500;
    QTest::newRow("area too narrow for the minimum") << 25 << 30 << 20 << 0;
    QTest::newRow("area too narrow, wide drag") << 60 << 30 << 20 << 0;
    QTest::newRow("no minimum, zero stays") << 0 << 0 << 100 << 0;
    QTest::newRow("no minimum, one pixel") << 1 << 0 << 100 << 1;
}

void PanelSplitterTest::targetWidth()
{
    QFETCH(int, proposed);
    QFETCH(int, minSize);
    QFETCH(int, maximum);
    QFETCH(int, expected);
    QCOMPARE(splitterTargetWidth(proposed, minSize, maximum), expected);
}

void PanelSplitterTest::dragShowsLineAndResizesOnRelease()
{
    SplitWindow ui;
    QVERIFY(ui.show());
    QCOMPARE(ui.splitter->x(), 161);

    QTest::mousePress(ui.splitter, Qt::LeftButton, {}, ui.grip());
    QVERIFY(ui.splitter->isDragging());
    QVERIFY(ui.splitter->dragLine());
    QVERIFY(ui.splitter->dragLine()->isVisible());
    QCOMPARE(ui.splitter->dragLine()->parentWidget(), &ui.window);

    QTest::mouseMove(ui.splitter, ui.gripMovedBy(40));
    // The line spans the full window height at the bar's width, placed at 161 + 40.
    QCOMPARE(ui.splitter->dragLine()->geometry(), QRect(201, 0, 4, 200));
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(60));
    QCOMPARE(ui.splitter->dragLine()->x(), 221);
    // After pending events run the panel still has its old width: moves only place the line.
    QCoreApplication::processEvents();
    QCOMPARE(ui.panel->width(), 161);

    QTest::mouseRelease(ui.splitter, Qt::LeftButton, {}, ui.gripMovedBy(60));
    QVERIFY(!ui.splitter->isDragging());
    QVERIFY(!ui.splitter->dragLine()->isVisible());
    // QTRY waits for the layout to apply the new width, which need not happen at once.
    QTRY_COMPARE(ui.panel->width(), 221);
    QTRY_COMPARE(ui.splitter->x(), 221);
}

void PanelSplitterTest::dragToMinimumOrLessClosesThePanel()
{
    SplitWindow ui;
    QVERIFY(ui.show());

    QTest::mousePress(ui.splitter, Qt::LeftButton, {}, ui.grip());
    // 161 - 131 = 30: at the minimum, which closes. The line stops there.
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(-131));
    QCOMPARE(ui.splitter->dragLine()->x(), 30);
    // 161 - 150 would be 11, but the line stays at the minimum of 30.
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(-150));
    QCOMPARE(ui.splitter->dragLine()->x(), 30);
    QCOMPARE(ui.panel->width(), 161);

    QTest::mouseRelease(ui.splitter, Qt::LeftButton, {}, ui.gripMovedBy(-131));
    // Releasing at the minimum closes the panel to 0 rather than leaving it 30 wide.
    QTRY_COMPARE(ui.panel->width(), 0);
    QTRY_COMPARE(ui.splitter->x(), 0);
}

void PanelSplitterTest::dragKeepsTheOtherSideOpen_data()
{
    QTest::addColumn<int>("restMinimum"); // the least width the other side can take
    QTest::addColumn<int>("restWidth");   // what it keeps at the right limit

    // 400 wide: the bar's 4 pixels and 30 for the other side leave 366.
    QTest::newRow("no minimum of its own: 30") << 0 << 30;
    QTest::newRow("its minimum at 30") << 30 << 30;
    QTest::newRow("its minimum one past 30") << 31 << 31;
    // A minimum above 30 sets the limit instead: the panel gets 400 - 4 - 72 = 324.
    QTest::newRow("a scroll area's minimum") << 72 << 72;
}

void PanelSplitterTest::dragKeepsTheOtherSideOpen()
{
    QFETCH(int, restMinimum);
    QFETCH(int, restWidth);

    SplitWindow ui;
    ui.rest->setMinimumWidth(restMinimum);
    QVERIFY(ui.show());

    QTest::mousePress(ui.splitter, Qt::LeftButton, {}, ui.grip());
    // 1000 pixels is past any limit, so the line stops at the right limit.
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(1000));
    const int panelWidth = 400 - 4 - restWidth;
    QCOMPARE(ui.splitter->dragLine()->x(), panelWidth);
    QTest::mouseRelease(ui.splitter, Qt::LeftButton, {}, ui.gripMovedBy(1000));

    QTRY_COMPARE(ui.panel->width(), panelWidth);
    QTRY_COMPARE(ui.rest->width(), restWidth);
    // The window keeps its size and its minimum width.
    QCOMPARE(ui.window.width(), 400);
    // On failure the message shows the actual hint width.
    QVERIFY2(ui.window.minimumSizeHint().width() <= 400,
             qPrintable(QString::number(ui.window.minimumSizeHint().width())));
}

void PanelSplitterTest::escapeCancelsTheDrag()
{
    SplitWindow ui;
    QVERIFY(ui.show());

    QTest::mousePress(ui.splitter, Qt::LeftButton, {}, ui.grip());
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(50));
    // Escape arrives while the button is still down; the later release must not apply the drag.
    QTest::keyClick(ui.splitter, Qt::Key_Escape);
    QVERIFY(!ui.splitter->isDragging());
    QVERIFY(!ui.splitter->dragLine()->isVisible());

    QTest::mouseRelease(ui.splitter, Qt::LeftButton, {}, ui.gripMovedBy(50));
    QCoreApplication::processEvents();
    // The release at +50 leaves the panel at 161, so the cancelled drag has no effect.
    QCOMPARE(ui.panel->width(), 161);
}

void PanelSplitterTest::closedPanelOpensAgain()
{
    SplitWindow ui;
    ui.panel->setFixedWidth(0);
    QVERIFY(ui.show());
    // A closed panel puts the bar at x 0, so a drag of 100 opens it to exactly 100.
    QCOMPARE(ui.splitter->x(), 0);

    QTest::mousePress(ui.splitter, Qt::LeftButton, {}, ui.grip());
    QTest::mouseMove(ui.splitter, ui.gripMovedBy(100));
    QCOMPARE(ui.splitter->dragLine()->x(), 100);
    QTest::mouseRelease(ui.splitter, Qt::LeftButton, {}, ui.gripMovedBy(100));
    QTRY_COMPARE(ui.panel->width(), 100);
}

void PanelSplitterTest::barLooksAndPointsLikeASplitter()
{
    SplitWindow ui;
    QVERIFY(ui.show());
    QCOMPARE(ui.splitter->width(), 4);
    QCOMPARE(ui.splitter->height(), 200);
    QCOMPARE(ui.splitter->cursor().shape(), Qt::SplitHCursor);
    QCOMPARE(ui.splitter->minSize(), 30);

    // Bevelled: a shadow line at its left, a highlight at its right.
    const QImage bar = ui.splitter->grab().toImage();
    const QRgb shadow = ui.splitter->palette().color(QPalette::Dark).rgb();
    const QRgb light = ui.splitter->palette().color(QPalette::Light).rgb();
    // Columns 0 and 3 are the bar's outer edges at half its height.
    QCOMPARE(bar.pixel(0, 100), shadow);
    QCOMPARE(bar.pixel(3, 100), light);
}

QTEST_MAIN(PanelSplitterTest)
#include "tst_panelsplitter.moc"
