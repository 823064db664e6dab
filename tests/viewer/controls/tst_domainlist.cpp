/*
 * Checks how DomainList wraps its text and reports it through linesAsShown, which gives one entry
 * per row as drawn, so a wrapped line yields several rows that join back into that line. Each test
 * builds a ListWindow, sets text with setPlainText or setLines, and shows the window before
 * reading the rows. Widths are measured with the list's own font metrics against its viewport
 * width. Further tests cover the row cap when wrapping is off, the absence of scroll bars, and Tab
 * leaving the list.
 */
#include "domainlist.h"
#include "testwindows.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

using namespace viewer;

namespace {

// A domain list of the window's size, in a font that is on every test machine.
struct ListWindow
{
    // The default width of 161 is narrow enough that Paragraph wraps and a 120-letter word breaks.
    // Tests pass 100 or 400 to compare widths.
    explicit ListWindow(int width = 161)
    {
        // A fixed family and pixel size keep the wrap points the same from machine to machine.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        window.setFont(font);
        list = new DomainList(&window);
        list->setGeometry(0, 0, width, 305);
        // The line edit under the list is where Tab has to land in tabMovesTheFocus.
        other = new QLineEdit(&window);
        other->setGeometry(0, 310, width, 20);
        window.resize(width, 330);
    }

    bool show() { return showExposed(window); }

    QWidget window;
    DomainList *list = nullptr;
    QLineEdit *other = nullptr;
};

// Eleven words with single spaces between them, too wide for one row at the default width. Tests
// join its rows back and compare them with it, so no character may be lost or added at a break.
const QString Paragraph = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda");

} // namespace

class DomainListTest : public QObject
{
    Q_OBJECT

private slots:
    void linesOfShortText_data();
    void linesOfShortText();
    void wrappedParagraphGivesSeveralLines();
    void longWordWrapsAnywhere();
    void wrapFollowsTheWidth();
    void linesAreCutAt4096Characters();
    void setLinesShowsEachLine();
    void noScrollBarsWhenFull();
    void tabMovesTheFocus();
};

// A single final line break adds no row ("a.com\n" gives one row), but a break with nothing before
// it gives one empty row, and a second final break adds one. Empty text gives no rows at all, and
// spaces at the ends of a line are kept.
void DomainListTest::linesOfShortText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one line") << "yahoo.com" << QStringList{"yahoo.com"};
    QTest::newRow("two lines") << "a.com\nb.com" << QStringList{"a.com", "b.com"};
    QTest::newRow("final line break") << "a.com\n" << QStringList{"a.com"};
    QTest::newRow("only a line break") << "\n" << QStringList{""};
    QTest::newRow("empty line in the middle") << "a.com\n\nb.com" << QStringList{"a.com", "", "b.com"};
    QTest::newRow("empty lines first") << "\n\na.com" << QStringList{"", "", "a.com"};
    QTest::newRow("two final line breaks") << "a.com\n\n" << QStringList{"a.com", ""};
    QTest::newRow("spaces kept") << " a.com " << QStringList{" a.com "};
}

void DomainListTest::linesOfShortText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);

    ListWindow ui;
    ui.list->setPlainText(text);
    // The window is shown before linesAsShown is read, as in every test here, so the rows come
    // from a laid-out list.
    QVERIFY(ui.show());
    QCOMPARE(ui.list->linesAsShown(), lines);
}

void DomainListTest::wrappedParagraphGivesSeveralLines()
{
    ListWindow ui;
    ui.list->setPlainText(QStringLiteral("a.com\n") + Paragraph + QStringLiteral("\nb.com"));
    QVERIFY(ui.show());

    const QStringList lines = ui.list->linesAsShown();
    // Expects one row each for a.com and b.com and at least two for the wrapped paragraph. On
    // failure the rows are joined with | so the message shows where the breaks fell.
    QVERIFY2(lines.size() >= 4, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.first(), QStringLiteral("a.com"));
    QCOMPARE(lines.last(), QStringLiteral("b.com"));

    // Drops the first and last entries, leaving only the paragraph's rows. Joined with nothing
    // they must give Paragraph back, so the spaces at the breaks stay on the rows.
    const QStringList rows = lines.mid(1, lines.size() - 2);
    QCOMPARE(rows.join(QString()), Paragraph);
    const QFontMetrics metrics(ui.list->font());
    const int available = ui.list->viewport()->width();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The row is trimmed because it may end in the space it broke at, and that space need not
        // fit.
        QVERIFY2(metrics.horizontalAdvance(rows[i].trimmed()) <= available, qPrintable(rows[i]));
        // Broken at word boundaries: each row but the last ends at a space.
        if (i + 1 < rows.size())
            QVERIFY2(rows[i].endsWith(QLatin1Char(' ')), qPrintable(rows[i]));
    }
}

void DomainListTest::longWordWrapsAnywhere()
{
    ListWindow ui;
    // One word with no space in it, so it can only break mid-word, and no letter may be lost.
    const QString word(120, QLatin1Char('w'));
    ui.list->setPlainText(word);
    QVERIFY(ui.show());

    const QStringList rows = ui.list->linesAsShown();
    QVERIFY(rows.size() >= 2);
    QCOMPARE(rows.join(QString()), word);
    const QFontMetrics metrics(ui.list->font());
    for (const QString &row : rows)
        QVERIFY(metrics.horizontalAdvance(row) <= ui.list->viewport()->width());
}

void DomainListTest::wrapFollowsTheWidth()
{
    // Laid out at 100 pixels first, then widened to 400. The same text must then take fewer rows.
    ListWindow ui(100);
    ui.list->setPlainText(Paragraph);
    QVERIFY(ui.show());
    const qsizetype narrowRows = ui.list->linesAsShown().size();

    ui.list->resize(400, 305);
    // Waits until the viewport has taken the new width before the rows are read again.
    QTRY_COMPARE(ui.list->viewport()->width() > 300, true);
    const qsizetype wideRows = ui.list->linesAsShown().size();

    QVERIFY2(wideRows < narrowRows,
             qPrintable(QStringLiteral("%1 rows wide, %2 narrow").arg(wideRows).arg(narrowRows)));
    QCOMPARE(ui.list->linesAsShown().join(QString()), Paragraph);
}

void DomainListTest::linesAreCutAt4096Characters()
{
    // 5000 characters on one line, more than kMostLineCharacters.
    const QString longLine(5000, QLatin1Char('x'));
    {
        // Wrapped, no row comes near the limit and nothing is lost.
        ListWindow ui;
        ui.list->setPlainText(longLine + QStringLiteral("\nb.com"));
        QVERIFY(ui.show());
        const QStringList rows = ui.list->linesAsShown();
        QCOMPARE(rows.last(), QStringLiteral("b.com"));
        QCOMPARE(rows.mid(0, rows.size() - 1).join(QString()), longLine);
    }
    {
        // Unwrapped, the one row is read up to the limit.
        ListWindow ui;
        ui.list->setLineWrapMode(QPlainTextEdit::NoWrap);
        ui.list->setPlainText(longLine + QStringLiteral("\nb.com"));
        QVERIFY(ui.show());
        const QStringList rows = ui.list->linesAsShown();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], longLine.left(DomainList::kMostLineCharacters));
        // This pins kMostLineCharacters at 4096.
        QCOMPARE(rows[0].size(), 4096);
        QCOMPARE(rows[1], QStringLiteral("b.com"));
    }
}

void DomainListTest::setLinesShowsEachLine()
{
    ListWindow ui;
    // setLines joins the entries with single line breaks and adds no final one, as the toPlainText
    // check shows.
    const QStringList domains = {"google.com", "yahoo.com", "msn.com", "baidu.com"};
    ui.list->setLines(domains);
    QVERIFY(ui.show());
    QCOMPARE(ui.list->linesAsShown(), domains);
    QCOMPARE(ui.list->toPlainText(), QStringLiteral("google.com\nyahoo.com\nmsn.com\nbaidu.com"));
}

void DomainListTest::noScrollBarsWhenFull()
{
    // At 400 pixels each three-word line fits on one row, so linesAsShown equals the list as
    // given.
    ListWindow ui(400);
    QStringList many;
    for (int i = 0; i < 100; ++i)
        many.append(QStringLiteral("site%1.com site%1.net site%1.org").arg(i));
    ui.list->setLines(many);
    QVERIFY(ui.show());
    QCOMPARE(ui.list->linesAsShown(), many);

    // Narrowed after being laid out: the rows out of view wrap too.
    ui.list->resize(120, 305);
    // Lets the resize be handled so the rows are laid out again before they are read.
    QCoreApplication::processEvents();
    QVERIFY(!ui.list->verticalScrollBar()->isVisible());
    QVERIFY(!ui.list->horizontalScrollBar()->isVisible());
    const QStringList rows = ui.list->linesAsShown();
    // Each of the 100 lines must now take at least two rows, including those out of view. Joining
    // the rows must give the lines back unchanged.
    QVERIFY2(rows.size() >= 200, qPrintable(QString::number(rows.size())));
    QCOMPARE(rows.join(QString()), many.join(QString()));
    const QFontMetrics metrics(ui.list->font());
    for (const QString &row : rows)
        QVERIFY2(metrics.horizontalAdvance(row.trimmed()) <= ui.list->viewport()->width(), qPrintable(row));
}

void DomainListTest::tabMovesTheFocus()
{
    ListWindow ui;
    ui.list->setPlainText(QStringLiteral("a.com"));
    QVERIFY(ui.show());
    ui.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&ui.window));
    ui.list->setFocus(Qt::TabFocusReason);
    QVERIFY(ui.list->hasFocus());

    // Tab must move the focus on to the line edit rather than go into the text, which stays a.com.
    QTest::keyClick(ui.list, Qt::Key_Tab);

    QVERIFY(ui.other->hasFocus());
    QCOMPARE(ui.list->toPlainText(), QStringLiteral("a.com"));
}

QTEST_MAIN(DomainListTest)
#include "tst_domainlist.moc"
