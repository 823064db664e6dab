// The graph request address: composed from the window's values exactly as the
// user left them.

#include "combobox.h"
#include "main.h"
#include "memo.h"
#include "requestaddress.h"
#include "spinedit.h"

#include <QLineEdit>
#include <QtTest>

class RequestAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void composes_data();
    void composes();
    void readsTheWindow_data();
    void readsTheWindow();
    void wrappedLineIsSentAsSeveralPairs();
    void linkCaption_data();
    void linkCaption();
};

void RequestAddressTest::composes_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("periodIndex");
    QTest::addColumn<QString>("expected");

    const QString base = QStringLiteral("http://h:1/graph?w=%1&h=480&r=10%2&y=r");
    QTest::newRow("months") << QStringList{"a.com", "b.com"} << 640 << 0
                            << base.arg(640).arg("m") + "&u=a.com&u=b.com";
    QTest::newRow("years") << QStringList{"a.com"} << 640 << 1 << base.arg(640).arg("y") + "&u=a.com";
    QTest::newRow("no item selected") << QStringList{"a.com"} << 640 << -1 << base.arg(640).arg("y") + "&u=a.com";
    QTest::newRow("empty list") << QStringList{} << 640 << 0 << base.arg(640).arg("m");
    QTest::newRow("empty middle line") << QStringList{"a.com", "", "b.com"} << 640 << 0
                                       << base.arg(640).arg("m") + "&u=a.com&u=&u=b.com";
    QTest::newRow("odd characters as typed") << QStringList{" a b#c&d=%e "} << 1 << 0
                                             << base.arg(1).arg("m") + "&u= a b#c&d=%e ";
}

void RequestAddressTest::composes()
{
    QFETCH(QStringList, lines);
    QFETCH(int, width);
    QFETCH(int, periodIndex);
    QFETCH(QString, expected);
    const RequestInputs inputs{QStringLiteral("h:1"), lines, width, 480, 10, periodIndex};
    QCOMPARE(composeRequestAddress(inputs), expected);
}

// What the user does to the window -> what the address carries after the host.
void RequestAddressTest::readsTheWindow_data()
{
    QTest::addColumn<QString>("memoText");   // empty: keep the default lines; "<cleared>": no text
    QTest::addColumn<QString>("widthText");  // empty: keep 640
    QTest::addColumn<QString>("periodTyped"); // empty: keep "Months"; "#1": pick item 1
    QTest::addColumn<QString>("expected");

    const QString defaults = "&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com";
    QTest::newRow("start-up values") << "" << "" << "" << "/graph?w=640&h=480&r=10m&y=r" + defaults;
    QTest::newRow("years picked") << "" << "" << "#1" << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    QTest::newRow("own period text") << "" << "" << "weeks" << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    QTest::newRow("typed y completes to Years") << "" << "" << "y" << "/graph?w=640&h=480&r=10y&y=r" + defaults;
    QTest::newRow("width is a lone minus") << "" << "-" << "" << "/graph?w=1&h=480&r=10m&y=r" + defaults;
    QTest::newRow("width with plus sign") << "" << "+77" << "" << "/graph?w=77&h=480&r=10m&y=r" + defaults;
    QTest::newRow("empty list") << "<cleared>" << "" << "" << "/graph?w=640&h=480&r=10m&y=r";
    QTest::newRow("empty middle line") << "a.com\n\nb.com" << "" << ""
                                       << "/graph?w=640&h=480&r=10m&y=r&u=a.com&u=&u=b.com";
    QTest::newRow("trailing line break adds nothing") << "a.com\nb.com\n" << "" << ""
                                                      << "/graph?w=640&h=480&r=10m&y=r&u=a.com&u=b.com";
    QTest::newRow("spaces kept") << " a .com \nb.com" << "" << ""
                                 << "/graph?w=640&h=480&r=10m&y=r&u= a .com &u=b.com";
}

void RequestAddressTest::readsTheWindow()
{
    QFETCH(QString, memoText);
    QFETCH(QString, widthText);
    QFETCH(QString, periodTyped);
    QFETCH(QString, expected);

    TForm1 form({QStringLiteral("svc:9"), QStringLiteral("http://maker/"), QDir::tempPath()});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    if (memoText == "<cleared>")
        form.mmDomen->clear();
    else if (!memoText.isEmpty())
        form.mmDomen->setPlainText(memoText);
    if (!widthText.isEmpty())
        form.sedWidth->setText(widthText);
    if (periodTyped == "#1") {
        form.cbMonth->setCurrentIndex(1);
    } else if (!periodTyped.isEmpty()) {
        form.cbMonth->setFocus();
        form.cbMonth->lineEdit()->selectAll();
        QTest::keyClicks(form.cbMonth->lineEdit(), periodTyped);
    }

    QCOMPARE(composeRequestAddress(form.readRequestInputs()), "http://svc:9" + expected);
}

void RequestAddressTest::wrappedLineIsSentAsSeveralPairs()
{
    TForm1 form({QStringLiteral("svc:9"), QStringLiteral("http://maker/"), QDir::tempPath()});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    const QString longLine = QStringLiteral("averyveryverylongdomainnamewithoutanybreak.example.com "
                                            "and-another-piece-that-surely-wraps.example.com");
    form.mmDomen->setPlainText(longLine);
    const QStringList shown = form.mmDomen->linesAsShown();
    QVERIFY2(shown.size() >= 2, qPrintable(shown.join('|')));
    QCOMPARE(shown.join(QString()), longLine);

    const QString address = composeRequestAddress(form.readRequestInputs());
    QCOMPARE(address.count(QStringLiteral("&u=")), shown.size());
    QVERIFY(address.endsWith("&u=" + shown.join("&u=")));
}

void RequestAddressTest::linkCaption_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("caption");
    QTest::newRow("default") << "http://127.0.0.1:8808/" << "127.0.0.1:8808";
    QTest::newRow("https with path") << "https://example.org/about/" << "example.org/about";
    QTest::newRow("no scheme") << "example.org" << "example.org";
}

void RequestAddressTest::linkCaption()
{
    QFETCH(QString, address);
    QFETCH(QString, caption);
    QCOMPARE(linkCaptionFromAddress(address), caption);
}

QTEST_MAIN(RequestAddressTest)
#include "tst_requestaddress.moc"
