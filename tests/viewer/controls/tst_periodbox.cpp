/*
 * Tests PeriodBox, an editable combo box that completes typed text to the first item beginning
 * with it, ignoring case. firstItemBeginning is the pure search, checked on its own and then
 * through key typing via typeKeys, where the rows spell deletions with backspace characters. A
 * completion selects the added remainder with the cursor after it, so the next typed letter
 * replaces it. Deleting, inserting inside the text and pasting choose a matching item without
 * completing. Enter and leaving the box keep the text as typed and add no item.
 */
#include "keytyping.h"
#include "periodbox.h"
#include "testwindows.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace viewer;

namespace {

// Months is index 0 and Years index 1; the rows' expected indexes rely on this order.
const QStringList PeriodItems = {QStringLiteral("Months"), QStringLiteral("Years")};

// The period box as the viewer sets it up, with a second control to leave to.
struct PeriodWindow : FocusWindow<PeriodBox>
{
    PeriodWindow()
    {
        box->addItems(PeriodItems);
        box->setCurrentIndex(0);
    }

    // Member initialisers run after the base class, so control is set by the time the constructor
    // body uses box.
    PeriodBox *box = control;
};

} // namespace

class PeriodBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void firstItemBeginning_data();
    void firstItemBeginning();

    void typing_data();
    void typing();
    void insertingInsideDoesNotComplete();
    void pastedTextSelectsWithoutCompleting();
    void enterAndLeavingKeepTheText();
    void arrowKeysStillChooseItems();
};

void PeriodBoxTest::firstItemBeginning_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("index");

    // Matching is by beginning only and ignores case. Empty text, text longer than every item and
    // an empty list all give -1.
    QTest::newRow("first letter") << PeriodItems << "y" << 1;
    QTest::newRow("ignoring case") << PeriodItems << "MO" << 0;
    QTest::newRow("whole item") << PeriodItems << "years" << 1;
    QTest::newRow("longer than the item") << PeriodItems << "Monthsx" << -1;
    QTest::newRow("no item") << PeriodItems << "x" << -1;
    QTest::newRow("inside an item only") << PeriodItems << "onths" << -1;
    QTest::newRow("empty") << PeriodItems << "" << -1;
    // The first item in list order wins: "week" begins all three items and gives 0.
    QTest::newRow("first of two") << QStringList{"Week", "Weekday", "Weeks"} << "week" << 0;
    // "weekd" is too long for Week, so Weekday at 1 is the first match.
    QTest::newRow("skips shorter items") << QStringList{"Week", "Weekday", "Weeks"} << "weekd" << 1;
    QTest::newRow("no items") << QStringList() << "a" << -1;
}

void PeriodBoxTest::firstItemBeginning()
{
    QFETCH(QStringList, items);
    QFETCH(QString, typed);
    QFETCH(int, index);
    QCOMPARE(::firstItemBeginning(items, typed), index);
}

void PeriodBoxTest::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("index");

    // Each row gives the keys typed, the text shown, the selected part and the resulting index.
    QTest::newRow("y completes to Years") << "y"
                                          << "Years"
                                          << "ears" << 1;
    QTest::newRow("MO completes to Months") << "MO"
                                            << "Months"
                                            << "nths" << 0;
    QTest::newRow("whole item typed") << "years"
                                      << "Years"
                                      << "" << 1;
    QTest::newRow("x begins no item") << "x"
                                      << "x"
                                      << "" << -1;
    QTest::newRow("typing past the item") << "yx"
                                          << "Yx"
                                          << "" << -1;
    // The backspace removes the selected "onths". The "M" left still begins Months, so the index
    // stays 0, but nothing completes again.
    QTest::newRow("deleting the completion") << "m\b"
                                             << "M"
                                             << "" << 0;
    QTest::newRow("deleting does not complete") << "mo\b\b"
                                                << "M"
                                                << "" << 0;
    QTest::newRow("deleting everything") << "y\b\b"
                                         << ""
                                         << "" << -1;
    QTest::newRow("deleting back to a match") << "yx\b"
                                              << "Y"
                                              << "" << 1;
    // Typing after a deletion does not complete: "My" begins no item.
    QTest::newRow("typing on after deleting") << "m\by"
                                              << "My"
                                              << "" << -1;
    // Once the text is empty, typing completes again, as at the start.
    QTest::newRow("typing again from empty") << "m\b\by"
                                             << "Years"
                                             << "ears" << 1;
}

void PeriodBoxTest::typing()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, index);

    PeriodWindow ui;
    QVERIFY(ui.showFocused());
    typeKeys(ui.box, keys);

    QCOMPARE(ui.box->currentText(), text);
    QCOMPARE(ui.box->lineEdit()->selectedText(), selected);
    QCOMPARE(ui.box->currentIndex(), index);
    // Typing never adds items.
    QCOMPARE(ui.box->count(), 2);

    // Further typing replaces the completed part.
    if (!selected.isEmpty())
        QCOMPARE(ui.box->lineEdit()->cursorPosition(), int(text.size()));
}

void PeriodBoxTest::insertingInsideDoesNotComplete()
{
    PeriodWindow ui;
    QVERIFY(ui.showFocused());
    // The text is set directly and the cursor put after the first letter, so the next key inserts
    // inside the text.
    ui.box->setEditText(QStringLiteral("Mnt"));
    ui.box->lineEdit()->setCursorPosition(1);

    typeKeys(ui.box, QStringLiteral("o"));

    // "Mont" begins Months and picks index 0, but is not completed because the cursor is not at
    // the end.
    QCOMPARE(ui.box->currentText(), QStringLiteral("Mont"));
    QCOMPARE(ui.box->currentIndex(), 0);
    QCOMPARE(ui.box->lineEdit()->cursorPosition(), 2);

    typeKeys(ui.box, QStringLiteral("x"));
    // "x" goes in at position 2 and the result begins no item.
    QCOMPARE(ui.box->currentText(), QStringLiteral("Moxnt"));
    QCOMPARE(ui.box->currentIndex(), -1);
}

void PeriodBoxTest::pastedTextSelectsWithoutCompleting()
{
    PeriodWindow ui;
    QVERIFY(ui.showFocused());
    QSignalSpy indexChanges(ui.box, &QComboBox::currentIndexChanged);
    QApplication::clipboard()->setText(QStringLiteral("yea"));

    QTest::keyClick(ui.box, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(ui.box->currentText(), QStringLiteral("yea"));
    QCOMPARE(ui.box->currentIndex(), 1);
    // The pasted text picks Years with a single index change and stays lower case and uncompleted.
    QCOMPARE(indexChanges.count(), 1);
    QCOMPARE(ui.box->lineEdit()->cursorPosition(), 3);
}

void PeriodBoxTest::enterAndLeavingKeepTheText()
{
    PeriodWindow ui;
    QVERIFY(ui.showFocused());
    // Pasted, so nothing completes it to the item's own spelling.
    QApplication::clipboard()->setText(QStringLiteral("months"));
    QTest::keyClick(ui.box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(ui.box->currentIndex(), 0);

    // Enter keeps the pasted spelling rather than replacing it with "Months".
    QTest::keyClick(ui.box, Qt::Key_Return);
    QCOMPARE(ui.box->currentText(), QStringLiteral("months"));
    QCOMPARE(ui.box->count(), 2);

    // Moving focus to the other control must not rewrite the text or lose the index.
    ui.other->setFocus(Qt::TabFocusReason);
    QVERIFY(ui.other->hasFocus());
    QCOMPARE(ui.box->currentText(), QStringLiteral("months"));
    QCOMPARE(ui.box->currentIndex(), 0);

    // Text that is no item is neither added on Enter nor dropped on leaving.
    ui.box->setFocus(Qt::TabFocusReason);
    ui.box->lineEdit()->selectAll();
    // The selection is replaced by the typed word, and the final "\r" presses Enter.
    typeKeys(ui.box, QStringLiteral("Weeks\r"));
    QCOMPARE(ui.box->count(), 2);
    QCOMPARE(ui.box->currentText(), QStringLiteral("Weeks"));
    QCOMPARE(ui.box->currentIndex(), -1);
    ui.other->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui.box->currentText(), QStringLiteral("Weeks"));
    QCOMPARE(ui.box->currentIndex(), -1);
}

void PeriodBoxTest::arrowKeysStillChooseItems()
{
    PeriodWindow ui;
    QVERIFY(ui.showFocused());
    // Down and Up step between items and put the item's own text in the box.
    QTest::keyClick(ui.box, Qt::Key_Down);
    QCOMPARE(ui.box->currentIndex(), 1);
    QCOMPARE(ui.box->currentText(), QStringLiteral("Years"));
    QTest::keyClick(ui.box, Qt::Key_Up);
    QCOMPARE(ui.box->currentIndex(), 0);
    QCOMPARE(ui.box->currentText(), QStringLiteral("Months"));
}

QTEST_MAIN(PeriodBoxTest)
#include "tst_periodbox.moc"
