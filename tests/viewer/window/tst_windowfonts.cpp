// The window's fonts ask only for families the system has.
#include "windowfonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

using namespace viewer;

// Tests two things. Data rows check that presentFontFamilies drops the families the font database
// lacks and keeps the rest in order, and that it returns the whole list unchanged when none is
// present or the list is empty. The last test checks that the window and link fonts name exactly
// kPresent and resolve to it at 11 pixels, and that the link font is also bold and underlined.
class WindowFontsTest : public QObject
{
    Q_OBJECT

private slots:
    void presentFamilies_data();
    void presentFamilies();
    void fontsResolveToTheMetricFallback();
};

namespace {
// Both ship with the fonts the tests lay text out with.
const QString kPresent = QStringLiteral("Liberation Sans");
const QString kAlsoPresent = QStringLiteral("DejaVu Sans");
const QString kAbsent = QStringLiteral("Sitegauge No Such Family");
const QString kAlsoAbsent = QStringLiteral("Sitegauge No Such Family Either");
} // namespace

void WindowFontsTest::presentFamilies_data()
{
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("absent first") << QStringList{kAbsent, kPresent} << QStringList{kPresent};
    QTest::newRow("absent last") << QStringList{kPresent, kAbsent} << QStringList{kPresent};
    // An absent family between two present ones is dropped, and the present ones keep their given
    // order rather than any database order.
    QTest::newRow("order kept") << QStringList{kAlsoPresent, kAbsent, kPresent} << QStringList{kAlsoPresent, kPresent};
    // With no family present, the filter returns its input unchanged rather than an empty list.
    QTest::newRow("none present: all kept") << QStringList{kAbsent, kAlsoAbsent} << QStringList{kAbsent, kAlsoAbsent};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void WindowFontsTest::presentFamilies()
{
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, expected);
    QCOMPARE(presentFontFamilies(wanted), expected);
}

void WindowFontsTest::fontsResolveToTheMetricFallback()
{
    // The expectations below hold only while this family is missing; where it is installed the
    // test is skipped rather than failed.
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
        QSKIP("the layout's own font is present");
    for (const QFont &font : {windowFont(), linkFont()}) {
        // The requested families are compared as well as the resolved one, so each font must ask
        // for kPresent alone.
        QCOMPARE(font.families(), QStringList{kPresent});
        QCOMPARE(QFontInfo(font).family(), kPresent);
        QCOMPARE(QFontInfo(font).pixelSize(), 11);
    }
    QVERIFY(linkFont().bold());
    QVERIFY(linkFont().underline());
}

QTEST_MAIN(WindowFontsTest)
#include "tst_windowfonts.moc"
