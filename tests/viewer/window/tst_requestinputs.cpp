// The request as the window reads it: what the user leaves in the controls
// goes into the address exactly as shown.

#include "requestaddress.h"
#include "windowparts.h"

#include <QLineEdit>
#include <QtTest>

using namespace viewer;

// Each test builds its own window, changes only the controls a row names, and compares the
// composed address as a whole string, so the order of the pairs is checked too.
class RequestInputsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheWindow_data();
    void readsTheWindow();
    void wrappedLineIsSentAsSeveralPairs();
};

// What the user does to the window -> what the address carries after the host.
void RequestInputsTest::readsTheWindow_data()
{
    QTest::addColumn<QString>("listText");    // empty: keep the default lines; "<cleared>": no text
    QTest::addColumn<QString>("widthText");   // empty: keep 640
    QTest::addColumn<QString>("periodTyped"); // empty: keep "Months"; "#1": pick item 1
    QTest::addColumn<QString>("expected");

    // These are the four u pairs that the unchanged list gives; rows that leave the list alone
    // append them to the expected address.
    const QString defaults = "&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";
    QTest::newRow("start-up values") << ""
                                     << ""
                                     << ""
                                     << "/graph?w=640&h=480&r=10m&y=r" + defaults;
    QTest::newRow("years picked") << ""
                                  << ""
                                  << "#1"
                                  << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    // The typed text "weeks" is expected to give the same r=10y as picking item 1, not a value of
    // its own.
    QTest::newRow("own period text") << ""
                                     << ""
                                     << "weeks"
                                     << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    QTest::newRow("typed y completes to Years") << ""
                                                << ""
                                                << "y"
                                                << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    // A width field holding only "-" is expected to send w=1, and "+77" to send w=77 with the sign
    // dropped.
    QTest::newRow("width is a lone minus") << ""
                                           << "-"
                                           << ""
                                           << "/graph?w=1&h=480&r=10m&y=r" + defaults;
    QTest::newRow("width with plus sign") << ""
                                          << "+77"
                                          << ""
                                          << "/graph?w=77&h=480&r=10m&y=r" + defaults;
    // A list with no text at all gives no u pair, while an empty line between two names gives the
    // pair "u=" with nothing after it.
    QTest::newRow("empty list") << "<cleared>"
                                << ""
                                << ""
                                << "/graph?w=640&h=480&r=10m&y=r";
    QTest::newRow("empty middle line") << "a.com\n\nb.com"
                                       << ""
                                       << ""
                                       << "/graph?w=640&h=480&r=10m&y=r&u=a.com&u=&u=b.com";
    // The final line break does not make a third, empty pair; spaces inside and around a name are
    // sent unchanged.
    QTest::newRow("trailing line break adds nothing") << "a.com\nb.com\n"
                                                      << ""
                                                      << ""
                                                      << "/graph?w=640&h=480&r=10m&y=r&u=a.com&u=b.com";
    QTest::newRow("spaces kept") << " a .com \nb.com"
                                 << ""
                                 << ""
                                 << "/graph?w=640&h=480&r=10m&y=r&u= a .com &u=b.com";
}

void RequestInputsTest::readsTheWindow()
{
    QFETCH(QString, listText);
    QFETCH(QString, widthText);
    QFETCH(QString, periodTyped);
    QFETCH(QString, expected);

    MainWindow form({QStringLiteral("svc:9"), QStringLiteral("http://maker/"), QDir::tempPath()});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const WindowParts ui(&form);

    // "<cleared>" is needed as its own marker because an empty cell already means that the default
    // list is kept.
    if (listText == "<cleared>")
        ui.domainList->clear();
    else if (!listText.isEmpty())
        ui.domainList->setPlainText(listText);
    if (!widthText.isEmpty())
        ui.widthField->setText(widthText);
    if (periodTyped == "#1") {
        ui.periodBox->setCurrentIndex(1);
    } else if (!periodTyped.isEmpty()) {
        ui.periodBox->setFocus();
        // Selecting all first makes the typed keys replace the current "Months" text instead of
        // adding to it.
        ui.periodBox->lineEdit()->selectAll();
        QTest::keyClicks(ui.periodBox->lineEdit(), periodTyped);
    }

    // readRequestInputs collects what the controls hold, and composeRequestAddress turns that into
    // the address.
    QCOMPARE(composeRequestAddress(form.readRequestInputs()), "http://svc:9" + expected);
}

void RequestInputsTest::wrappedLineIsSentAsSeveralPairs()
{
    MainWindow form({QStringLiteral("svc:9"), QStringLiteral("http://maker/"), QDir::tempPath()});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const WindowParts ui(&form);

    // Two long names joined by one space, so that the list cannot show them on a single line.
    const QString longLine = QStringLiteral("averyveryverylongdomainnamewithoutanybreak.example.com "
                                            "and-another-piece-that-surely-wraps.example.com");
    ui.domainList->setPlainText(longLine);
    const QStringList shown = ui.domainList->linesAsShown();
    // If the text does not wrap, the failure message shows the lines that were seen, joined with
    // '|'.
    QVERIFY2(shown.size() >= 2, qPrintable(shown.join('|')));
    // Joining the shown lines with nothing between them must give back the exact text, so no
    // character, not even the space, is lost or added at a wrap.
    QCOMPARE(shown.join(QString()), longLine);

    const QString address = composeRequestAddress(form.readRequestInputs());
    // Each line as shown is sent as its own u pair, in order, at the end of the address.
    QCOMPARE(address.count(QStringLiteral("&u=")), shown.size());
    QVERIFY(address.endsWith("&u=" + shown.join("&u=")));
}

QTEST_MAIN(RequestInputsTest)
#include "tst_requestinputs.moc"
