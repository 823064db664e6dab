/*
 * Checks NumberField at three levels. First, the free functions isAcceptedNumberFieldChar and
 * parseNumberFieldInteger are tested on their own. Then typed, pasted and chorded keys go into a
 * shown FieldWindow while a spy counts characterRejected. Finally come leaving the field, stepping
 * with the buttons and arrow keys, and button repeat. Typing filters one character at a time but
 * pasting does not, so text that cannot be parsed can stand in the field. value() then reads the
 * minimum, and leaving clamps only text that parses as an int outside the range.
 */
#include "keytyping.h"
#include "numberfield.h"
#include "testwindows.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <memory>

using namespace viewer;

using MaybeInt = std::optional<int>;
// Lets std::optional<int> serve as a QTest data column and be compared by QCOMPARE.
Q_DECLARE_METATYPE(MaybeInt)

namespace {

// A width field as the viewer sets it up (1 to 999999), with a second
// control to move the focus to.
struct FieldWindow : FocusWindow<NumberField>
{
    FieldWindow()
    {
        // Several tests overwrite this starting value with setText or setValue after showing.
        field->setRange(1, 999999);
        field->setValue(640);
    }

    // FocusWindow's constructor runs first and creates the control, so field, initialised after
    // it, already points at that NumberField.
    NumberField *field = control;
};

} // namespace

class NumberFieldTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void acceptedCharacters_data();
    void acceptedCharacters();
    void parsedIntegers_data();
    void parsedIntegers();

    void typedKeys_data();
    void typedKeys();
    void pastedTextIsNotFiltered();
    void chords_data();
    void chords();

    void focusLost_data();
    void focusLost();
    void contextMenuIsNotLeaving();

    void stepping_data();
    void stepping();
    void setValueClampsButReadingDoesNot();
    void holdingAButtonRepeatsAfterDelay();
};

void NumberFieldTest::cleanup()
{
    // typedKeys sets a German default locale for some rows. Resetting to C after every test keeps
    // the point as the decimal separator for whatever runs next.
    QLocale::setDefault(QLocale::c());
}

// Digits, both signs and the current decimal separator pass, but the other separator does not;
// letters, space and digits of other scripts fail. Of the control characters, Backspace, Tab,
// Escape, Ctrl+V and Delete pass, while Return and the Ctrl+Enter character fail, which matches
// the enter rows of typedKeys.
void NumberFieldTest::acceptedCharacters_data()
{
    QTest::addColumn<QChar>("character");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("accepted");

    const QChar point = QLatin1Char('.');
    const QChar comma = QLatin1Char(',');
    QTest::newRow("digit 0") << QChar(u'0') << point << true;
    QTest::newRow("digit 9") << QChar(u'9') << point << true;
    QTest::newRow("plus") << QChar(u'+') << point << true;
    QTest::newRow("minus") << QChar(u'-') << point << true;
    QTest::newRow("point as separator") << point << point << true;
    QTest::newRow("comma as separator") << comma << comma << true;
    QTest::newRow("point when comma separates") << point << comma << false;
    QTest::newRow("comma when point separates") << comma << point << false;
    QTest::newRow("letter") << QChar(u'a') << point << false;
    QTest::newRow("capital letter") << QChar(u'Z') << point << false;
    QTest::newRow("space") << QChar(u' ') << point << false;
    QTest::newRow("other digit script") << QChar(u'\u0663') << point << false;
    QTest::newRow("backspace") << QChar(u'\b') << point << true;
    QTest::newRow("tab") << QChar(u'\t') << point << true;
    QTest::newRow("escape") << QChar(u'\x1b') << point << true;
    QTest::newRow("ctrl+v") << QChar(u'\x16') << point << true;
    QTest::newRow("delete") << QChar(u'\x7f') << point << true;
    QTest::newRow("enter") << QChar(u'\r') << point << false;
    QTest::newRow("ctrl+enter") << QChar(u'\n') << point << false;
}

void NumberFieldTest::acceptedCharacters()
{
    QFETCH(QChar, character);
    QFETCH(QChar, separator);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptedNumberFieldChar(character, separator), accepted);
}

// Only a whole string of ASCII digits with at most one leading sign that fits in int parses.
// Anything else, such as a surrounding space, a decimal, or one past INT_MAX or INT_MIN, gives no
// value rather than a clamped one.
void NumberFieldTest::parsedIntegers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<MaybeInt>("expected");

    QTest::newRow("plain") << "640" << MaybeInt(640);
    QTest::newRow("plus sign") << "+5" << MaybeInt(5);
    QTest::newRow("minus sign") << "-7" << MaybeInt(-7);
    QTest::newRow("leading zeros") << "007" << MaybeInt(7);
    QTest::newRow("zero") << "0" << MaybeInt(0);
    QTest::newRow("int maximum") << "2147483647" << MaybeInt(INT_MAX);
    QTest::newRow("int minimum") << "-2147483648" << MaybeInt(INT_MIN);
    QTest::newRow("empty") << "" << MaybeInt();
    QTest::newRow("lone minus") << "-" << MaybeInt();
    QTest::newRow("lone plus") << "+" << MaybeInt();
    QTest::newRow("two signs") << "+-1" << MaybeInt();
    QTest::newRow("letters") << "abc" << MaybeInt();
    QTest::newRow("trailing letter") << "12a" << MaybeInt();
    QTest::newRow("decimal") << "1.5" << MaybeInt();
    QTest::newRow("leading space") << " 5" << MaybeInt();
    QTest::newRow("sign in the middle") << "5-" << MaybeInt();
    QTest::newRow("just above int") << "2147483648" << MaybeInt();
    QTest::newRow("just below int") << "-2147483649" << MaybeInt();
    QTest::newRow("far beyond int") << "99999999999999999999" << MaybeInt();
    QTest::newRow("other digit script") << QString(QChar(0x0663)) << MaybeInt();
}

void NumberFieldTest::parsedIntegers()
{
    QFETCH(QString, text);
    QFETCH(MaybeInt, expected);
    QCOMPARE(parseNumberFieldInteger(text), expected);
}

// Each row gives the locale, the starting text, the keys, the text expected afterwards and how
// many characters characterRejected reported. Filtering works per character, so "+-5" and "1.5"
// stand even though neither parses. A refused key leaves the text as it was, so "1a2B" gives "12".
void NumberFieldTest::typedKeys_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("rejected");

    QTest::newRow("digits") << "C"
                            << ""
                            << "123"
                            << "123" << 0;
    QTest::newRow("appended to the value") << "C"
                                           << "64"
                                           << "0"
                                           << "640" << 0;
    QTest::newRow("letters dropped") << "C"
                                     << ""
                                     << "1a2B"
                                     << "12" << 2;
    QTest::newRow("signs kept") << "C"
                                << ""
                                << "+-5"
                                << "+-5" << 0;
    QTest::newRow("space dropped") << "C"
                                   << "1"
                                   << " 2"
                                   << "12" << 1;
    QTest::newRow("enter dropped") << "C"
                                   << "12"
                                   << "\r"
                                   << "12" << 1;
    QTest::newRow("enter between digits") << "C"
                                          << ""
                                          << "1\r2"
                                          << "12" << 1;
    QTest::newRow("backspace edits") << "C"
                                     << "123"
                                     << "\b\b"
                                     << "1" << 0;
    QTest::newRow("point separator kept") << "C"
                                          << ""
                                          << "1.5"
                                          << "1.5" << 0;
    QTest::newRow("comma dropped where point separates") << "C"
                                                         << ""
                                                         << "1,5"
                                                         << "15" << 1;
    QTest::newRow("comma separator kept") << "de_DE"
                                          << ""
                                          << "1,5"
                                          << "1,5" << 0;
    QTest::newRow("point dropped where comma separates") << "de_DE"
                                                         << ""
                                                         << "1.5"
                                                         << "15" << 1;
}

void NumberFieldTest::typedKeys()
{
    QFETCH(QString, locale);
    QFETCH(QString, initial);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(int, rejected);

    // The default locale is set before the window is built, so the field is created under it.
    QLocale::setDefault(QLocale(locale));
    FieldWindow ui;
    QVERIFY(ui.showFocused());
    ui.field->setText(initial);
    // showFocused selected the whole text. Moving the cursor to the end without selecting makes
    // the keys append, so "64" plus "0" gives "640".
    ui.field->lineEdit()->end(false);
    QSignalSpy dropped(ui.field, &NumberField::characterRejected);

    typeKeys(ui.field->lineEdit(), keys);

    QCOMPARE(ui.field->text(), expected);
    QCOMPARE(dropped.count(), rejected);
}

void NumberFieldTest::pastedTextIsNotFiltered()
{
    FieldWindow ui;
    QVERIFY(ui.showFocused());
    ui.field->setText(QString());
    QApplication::clipboard()->setText(QStringLiteral("12ab"));
    QSignalSpy dropped(ui.field, &NumberField::characterRejected);

    // Pasting is not filtered: all of "12ab" goes in with no characterRejected. Because the text
    // does not parse, value() reads 1, the minimum FieldWindow set.
    QTest::keyClick(ui.field->lineEdit(), Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(ui.field->text(), QStringLiteral("12ab"));
    QCOMPARE(dropped.count(), 0);
    QCOMPARE(ui.field->value(), 1);

    // Leaving keeps the pasted text, which still reads as the minimum.
    ui.other->setFocus(Qt::TabFocusReason);
    QCOMPARE(ui.field->text(), QStringLiteral("12ab"));
    QCOMPARE(ui.field->value(), 1);
}

// Ctrl+A is a shortcut and refuses nothing. Alt+X, Shift+A and the Ctrl+Alt chord that produces
// "@" each carry text, and that text is refused once. In all four rows the text stays "123".
void NumberFieldTest::chords_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("rejected");

    QTest::newRow("ctrl+a selects all") << int(Qt::Key_A) << "a" << int(Qt::ControlModifier) << 0;
    QTest::newRow("alt+x no menu takes") << int(Qt::Key_X) << "x" << int(Qt::AltModifier) << 1;
    QTest::newRow("shift types a capital") << int(Qt::Key_A) << "A" << int(Qt::ShiftModifier) << 1;
    QTest::newRow("altgr types a character")
        << int(Qt::Key_Q) << "@" << int(Qt::ControlModifier | Qt::AltModifier) << 1;
}

void NumberFieldTest::chords()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(int, rejected);

    FieldWindow ui;
    QVERIFY(ui.showFocused());
    ui.field->setText(QStringLiteral("123"));
    QSignalSpy dropped(ui.field, &NumberField::characterRejected);

    QTest::sendKeyEvent(QTest::Click, ui.field->lineEdit(), Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(dropped.count(), rejected);
    QCOMPARE(ui.field->text(), QStringLiteral("123"));
    // Only the Ctrl+A row also checks that the whole text ended up selected.
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier)
        QCOMPARE(ui.field->lineEdit()->selectedText(), QStringLiteral("123"));
}

void NumberFieldTest::focusLost_data()
{
    // Text that typing cannot produce is pasted.
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("afterLeaving");
    QTest::addColumn<int>("value");

    // Leaving clamps text that parses to an int outside 1..999999, so 5000000 becomes 999999, and
    // 0 and -12 become 1. Text in range stays as typed, including "+5" and "007". Text that does
    // not parse ("-", "abc", "" or a number past int) stays too, while value() reads 1.
    QTest::newRow("above the maximum") << false << "5000000"
                                       << "999999" << 999999;
    QTest::newRow("lone minus") << false << "-"
                                << "-" << 1;
    QTest::newRow("zero") << false << "0"
                          << "1" << 1;
    QTest::newRow("negative") << false << "-12"
                              << "1" << 1;
    QTest::newRow("maximum itself") << false << "999999"
                                    << "999999" << 999999;
    QTest::newRow("signed in range") << false << "+5"
                                     << "+5" << 5;
    QTest::newRow("leading zeros in range") << false << "007"
                                            << "007" << 7;
    QTest::newRow("letters") << true << "abc"
                             << "abc" << 1;
    QTest::newRow("empty") << false << ""
                           << "" << 1;
    QTest::newRow("beyond int") << false << "99999999999"
                                << "99999999999" << 1;
}

void NumberFieldTest::focusLost()
{
    QFETCH(bool, pasted);
    QFETCH(QString, entered);
    QFETCH(QString, afterLeaving);
    QFETCH(int, value);

    FieldWindow ui;
    QVERIFY(ui.showFocused());
    ui.field->setText(QString());
    if (pasted) {
        QApplication::clipboard()->setText(entered);
        QTest::keyClick(ui.field->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    } else {
        typeKeys(ui.field->lineEdit(), entered);
    }
    // The field must hold exactly what was entered before the focus moves, so any change seen
    // afterwards comes from leaving.
    QCOMPARE(ui.field->text(), entered);

    ui.other->setFocus(Qt::TabFocusReason);
    QVERIFY(ui.other->hasFocus());

    QCOMPARE(ui.field->text(), afterLeaving);
    QCOMPARE(ui.field->value(), value);
}

// The events are sent straight to the line edit with no window shown. A focus-out with the popup
// reason, as for a context menu, leaves the out-of-range text alone, while one with the mouse
// reason clamps it to 999999.
void NumberFieldTest::contextMenuIsNotLeaving()
{
    NumberField field;
    field.setRange(1, 999999);
    field.setText(QStringLiteral("5000000"));

    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(field.lineEdit(), &popup);
    QCOMPARE(field.text(), QStringLiteral("5000000"));

    QFocusEvent leaving(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field.lineEdit(), &leaving);
    QCOMPARE(field.text(), QStringLiteral("999999"));
}

void NumberFieldTest::stepping_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("expected");

    // Every case runs twice, once with a button and once with an arrow key. how holds "button" or
    // "key" followed by + or - for the direction. Results stay in the range: stepping up from
    // above the maximum gives 999999 and stepping down from 0 gives 1. Letters read as 1, so they
    // step up to 2 or stay at 1, and "+5" becomes a plain "6". At INT_MAX and INT_MIN the text
    // stays put instead of wrapping around.
    for (const QString &how : {QStringLiteral("button"), QStringLiteral("key")}) {
        const QByteArray by = how.toLatin1();
        QTest::addRow("%s up", by.constData()) << how + "+" << 1 << 999999 << "5"
                                               << "6";
        QTest::addRow("%s down", by.constData()) << how + "-" << 1 << 999999 << "5"
                                                 << "4";
        QTest::addRow("%s up at the maximum", by.constData()) << how + "+" << 1 << 999999 << "999999"
                                                              << "999999";
        QTest::addRow("%s down at the minimum", by.constData()) << how + "-" << 1 << 999999 << "1"
                                                                << "1";
        QTest::addRow("%s up from above the maximum", by.constData()) << how + "+" << 1 << 999999 << "5000000"
                                                                      << "999999";
        QTest::addRow("%s down from below the minimum", by.constData()) << how + "-" << 1 << 999999 << "0"
                                                                        << "1";
        QTest::addRow("%s up from letters", by.constData()) << how + "+" << 1 << 999999 << "abc"
                                                            << "2";
        QTest::addRow("%s down from letters", by.constData()) << how + "-" << 1 << 999999 << "abc"
                                                              << "1";
        QTest::addRow("%s up from signed text", by.constData()) << how + "+" << 1 << 999999 << "+5"
                                                                << "6";
        QTest::addRow("%s up at int maximum", by.constData()) << how + "+" << INT_MIN << INT_MAX << "2147483647"
                                                              << "2147483647";
        QTest::addRow("%s down at int minimum", by.constData()) << how + "-" << INT_MIN << INT_MAX << "-2147483648"
                                                                << "-2147483648";
    }
}

void NumberFieldTest::stepping()
{
    QFETCH(QString, how);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(QString, initial);
    QFETCH(QString, expected);

    FieldWindow ui;
    QVERIFY(ui.showFocused());
    // The range is set after showing, so the int rows can widen it to all of int.
    ui.field->setRange(minimum, maximum);
    ui.field->setText(initial);

    const bool up = how.endsWith(QLatin1Char('+'));
    if (how.startsWith(QLatin1String("button")))
        QTest::mouseClick(up ? ui.field->upButton() : ui.field->downButton(), Qt::LeftButton);
    else
        QTest::keyClick(ui.field->lineEdit(), up ? Qt::Key_Up : Qt::Key_Down);

    QCOMPARE(ui.field->text(), expected);
    // Clicking a button must leave the keyboard focus in the line edit.
    QVERIFY(ui.field->lineEdit()->hasFocus());
}

// setValue clamps into 1..10. setText stores any text, though, and value() reads 50 and -3 back
// unclamped.
void NumberFieldTest::setValueClampsButReadingDoesNot()
{
    NumberField field;
    field.setRange(1, 10);
    field.setValue(0);
    QCOMPARE(field.text(), QStringLiteral("1"));
    field.setValue(11);
    QCOMPARE(field.text(), QStringLiteral("10"));
    field.setValue(7);
    QCOMPARE(field.text(), QStringLiteral("7"));

    field.setText(QStringLiteral("50"));
    QCOMPARE(field.value(), 50);
    field.setText(QStringLiteral("-3"));
    QCOMPARE(field.value(), -3);
}

void NumberFieldTest::holdingAButtonRepeatsAfterDelay()
{
    FieldWindow ui;
    QVERIFY(ui.showFocused());
    ui.field->setValue(100);

    QElapsedTimer clock;
    QList<qint64> stepTimes;
    // Each step rewrites the text, so textChanged records the time of every step, measured from
    // the clock started just before the press.
    connect(ui.field->lineEdit(), &QLineEdit::textChanged, this, [&] { stepTimes.append(clock.elapsed()); });

    clock.start();
    QTest::mousePress(ui.field->upButton(), Qt::LeftButton);
    // One step at once, on the press itself.
    QCOMPARE(stepTimes.size(), 1);
    // Then the first repeat after 400 ms and one every 100 ms: held until
    // three repeats came. The time-out is only a backstop for a button that
    // never repeats; timers fire late under load.
    QTRY_VERIFY_WITH_TIMEOUT(stepTimes.size() >= 4, 10000);
    QTest::mouseRelease(ui.field->upButton(), Qt::LeftButton);
    const qsizetype steps = stepTimes.size();

    // Never earlier than the delays. Coarse timers may fire up to 5% early
    // and the clock rounds to whole milliseconds, hence 379 and 94.
    QVERIFY2(stepTimes[1] >= 379, qPrintable(QStringLiteral("first repeat at %1 ms").arg(stepTimes[1])));
    for (qsizetype i = 2; i < steps; ++i)
        QVERIFY2(stepTimes[i] - stepTimes[i - 1] >= 94,
                 qPrintable(QStringLiteral("repeat %1 after %2 ms").arg(i).arg(stepTimes[i] - stepTimes[i - 1])));
    // Each recorded change was one step up from 100, and the step made on the press itself is
    // included.
    QCOMPARE(ui.field->value(), 100 + int(steps));

    // Nothing more once released. Showing that nothing happens needs the time
    // in which it would: three repeat intervals.
    QTest::qWait(300);
    QCOMPARE(stepTimes.size(), steps);
    QCOMPARE(ui.field->value(), 100 + int(steps));
}

QTEST_MAIN(NumberFieldTest)
#include "tst_numberfield.moc"
