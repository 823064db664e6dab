// The main window as the program starts: its controls, defaults, menu,
// keyboard order, the default error display and the maker's page.

#include "applicationicon.h"
#include "applicationtitle.h"
#include "errordisplay.h"
#include "modalwatcher.h"
#include "pngimage.h"
#include "shellopen.h"
#include "windowparts.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScrollBar>
#include <QtTest>

#include <stdexcept>

using namespace viewer;

namespace {

// The family a font asking for `requested` first and Liberation Sans
// (Arial's metrics) second is matched to: the layout's own font where it is
// installed, else the stand-in whose widths are nearest to it.
QString expectedFamily(const QString &requested)
{
    // fonts_data asks with "MS Sans Serif" and "Tahoma"; a machine that has neither expects
    // "Liberation Sans" for both, so the same rows pass with or without them.
    return QFontDatabase::hasFamily(requested) ? requested : QStringLiteral("Liberation Sans");
}

ViewerSettings testSettings()
{
    // Each test builds its window from these values. The first address, port 1 on the local host,
    // is the one keysPressTheFocusedButton expects no answer from. The second is the maker page,
    // which the link and About must hand on exactly, trailing slash included.
    return {QStringLiteral("127.0.0.1:1"), QStringLiteral("http://maker.test/home/"), QDir::tempPath()};
}

// Where a control stands inside the window's client area (below the menu bar).
QRect clientGeometry(const MainWindow &form, const QWidget *control)
{
    // mapTo measures from the window's top-left corner, above the menu bar. Taking off the bar's
    // height puts y = 0 on the first client row, so these rectangles match the 520-pixel client
    // height that clientAreaAndPlacement sets.
    const QPoint topLeft = control->mapTo(&form, QPoint(0, 0)) - QPoint(0, form.menuBar()->height());
    return {topLeft, control->size()};
}

bool hasFocusWithin(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    // Focus may land on a child rather than the control itself, such as the line edit inside the
    // editable period box. This test counts that as the control having focus.
    return focus && (focus == control || control->isAncestorOf(focus));
}

QImage filledPicture(QSize size, QColor colour)
{
    // Every pixel gets the one opaque colour, so pictureIsCentredAndCutEvenly can sample any shown
    // point and expect exactly that colour.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Stands in for the desktop's browser: remembers the addresses it is given.
class UrlRecorder : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this slot by the name passed to setUrlHandler ("open") with the
    // address it was asked to show. Each call appends one entry, so a repeated open would show up
    // as a duplicate.
    void open(const QUrl &url) { opened.append(url); }

public:
    QList<QUrl> opened;
};

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpValues();
    void clientAreaAndPlacement();
    void partsTileTheirArea_data();
    void partsTileTheirArea();
    void optionsStandInRowsAndColumns_data();
    void optionsStandInRowsAndColumns();
    void optionsCaptionStandsBetweenItsRules();
    void controlsFitWhereTheyStand_data();
    void controlsFitWhereTheyStand();
    void controlsCarryTheirNames_data();
    void controlsCarryTheirNames();
    void menu();
    void keyboardOrder();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void f10SelectsTheMenuBar();
    void fonts_data();
    void fonts();
    void linkLooksLikeALink();
    void graphAreaShowsLabelUntilAPicture();
    void pictureIsCentredAndCutEvenly_data();
    void pictureIsCentredAndCutEvenly();
    void splitterClosesThePanel();
    void noSizeLimits();
    void statusBarKeepsTheLinkWhenResized();
    void errorDisplayShowsTheMessageAndGoesOn_data();
    void errorDisplayShowsTheMessageAndGoesOn();
    void linkAndAboutOpenTheMakerPageOnce_data();
    void linkAndAboutOpenTheMakerPageOnce();
    void desktopServicesGetTheMakerPage();
    void exitAndCloseBoxEndTheSameWay_data();
    void exitAndCloseBoxEndTheSameWay();
    void iconHasItsThreeSizes();

private:
    // Looks a label up by object name among the window's descendants, for captions that
    // WindowParts does not hold.
    QLabel *caption(const char *name) const { return windowPart<QLabel>(form.get(), name); }

    // QTest calls init and cleanup around every test function and every data row, so each row gets
    // a freshly built, shown window.
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<WindowParts> ui;
};

void FormTest::init()
{
    // The window is shown and exposed before any test runs, so geometries, fonts and grabs reflect
    // a real layout rather than unpolished defaults.
    form = std::make_unique<MainWindow>(testSettings());
    ui = std::make_unique<WindowParts>(form.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::cleanup()
{
    // The parts object is released before the window it was built from. The shell-open handler is
    // then replaced, because linkAndAboutOpenTheMakerPageOnce installs one that refers to a local
    // vector gone once that test returns.
    ui.reset();
    form.reset();
    setShellOpenHandler({});
}

void FormTest::startUpValues()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Sitegauge Viewer"));
    QCOMPARE(ui->domainList->linesAsShown(), QStringList({"google.com", "yahoo.com", "msn.com", "baidu.com"}));
    QCOMPARE(ui->widthField->value(), 640);
    // The text is checked as well as the value, so the field must show a bare "640" with no
    // prefix, suffix or group separator.
    QCOMPARE(ui->widthField->text(), QStringLiteral("640"));
    QCOMPARE(ui->heightField->value(), 480);
    QCOMPARE(ui->countField->value(), 10);
    QCOMPARE(ui->periodBox->currentText(), QStringLiteral("Months"));
    QCOMPARE(ui->periodBox->currentIndex(), 0);
    QCOMPARE(ui->periodBox->count(), 2);
    QCOMPARE(ui->periodBox->itemText(1), QStringLiteral("Years"));
    // The period box is editable yet starts with its first item, "Months", and offers exactly two
    // items.
    QVERIFY(ui->periodBox->isEditable());
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(ui->getButton->isEnabled());

    QCOMPARE(ui->widthField->minimum(), 1);
    QCOMPARE(ui->widthField->maximum(), 999999);
    QCOMPARE(ui->heightField->maximum(), 999999);
    QCOMPARE(ui->countField->maximum(), 99999);

    const QStringList captions = {caption("optionsCaption")->text(), caption("domainListCaption")->text(),
                                  ui->graphCaption->text(),          caption("widthCaption")->text(),
                                  caption("heightCaption")->text(),  caption("countCaption")->text()};
    QCOMPARE(captions, QStringList({"Options", "The list of domains (site.com)", "Sitegauge Viewer", "Width graph",
                                    "Height graph", "Count"}));
    // The link shows the maker address without its scheme or trailing slash.
    // linkAndAboutOpenTheMakerPageOnce checks that the full address from testSettings is what gets
    // opened.
    QCOMPARE(ui->makerLink->text(), QStringLiteral("maker.test/home"));

    QVERIFY(form->graphPng().isEmpty());
    QVERIFY(!ui->graphView->hasPicture());
}

// The sizes the layout is given; every other place and size follows from
// them and is checked as it follows, below.
void FormTest::clientAreaAndPlacement()
{
    // The client area is everything below the menu bar.
    QCOMPARE(form->width(), 855);
    // With these, partsTileTheirArea pins the rest. The contents above the status bar are 520 - 27
    // = 493 high, and the domain list gets 493 - 25 - 163 = 305.
    QCOMPARE(form->height() - form->menuBar()->height(), 520);
    QCOMPARE(ui->statusBar->height(), 27);
    QCOMPARE(ui->domainListHeader->height(), 25);
    QCOMPARE(ui->optionsPanel->height(), 163);
    QCOMPARE(ui->leftPanel->width(), 161);

    const QRect desktop = form->screen()->availableGeometry();
    // The frame's centre is compared with the centre of the screen's available area. A 2-pixel
    // tolerance allows for odd differences that cannot split evenly.
    const QPoint offset = form->frameGeometry().center() - desktop.center();
    QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
             qPrintable(QStringLiteral("window centre is off by %1,%2").arg(offset.x()).arg(offset.y())));
}

// Each area is filled by its parts without gaps or overlaps, in order, each
// part across the whole area the other way.
void FormTest::partsTileTheirArea_data()
{
    QTest::addColumn<QString>("area"); // empty: the window's client area
    QTest::addColumn<Qt::Orientation>("direction");
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("client area: contents above the status bar")
        << QString() << Qt::Vertical << QStringList{"clientArea", "statusBar"};
    QTest::newRow("contents: panel, splitter bar, graph")
        << "clientArea" << Qt::Horizontal << QStringList{"leftPanel", "panelSplitter", "graphArea"};
    QTest::newRow("left panel: header, domain list, options")
        << "leftPanel" << Qt::Vertical << QStringList{"domainListHeader", "domainList", "optionsPanel"};
    QTest::newRow("graph area: the picture fills what the frame leaves")
        << "graphArea" << Qt::Vertical << QStringList{"graphView"};
}

void FormTest::partsTileTheirArea()
{
    QFETCH(QString, area);
    QFETCH(Qt::Orientation, direction);
    QFETCH(QStringList, parts);

    // Every named area must exist. A missing one fails here instead of falling through to the
    // client-area case, which only the empty string selects.
    const QWidget *container = area.isEmpty() ? nullptr : form->findChild<QWidget *>(area);
    QVERIFY2(area.isEmpty() || container, qPrintable(area));
    // A scroll area's parts stand in its viewport, inside its frame.
    if (const auto *scrolled = qobject_cast<const QAbstractScrollArea *>(container))
        container = scrolled->viewport();
    // With no container, the whole is the client area in the same coordinates clientGeometry
    // returns: 855 wide and 520 high at the default size.
    const QRect whole = container ? clientGeometry(*form, container)
                                  : QRect(0, 0, form->width(), form->height() - form->menuBar()->height());
    const bool across = direction == Qt::Horizontal;
    // next is where the next part must begin. It starts at the area's leading edge and moves one
    // past each part's last pixel.
    int next = across ? whole.left() : whole.top();
    for (const QString &name : parts) {
        const auto *part = form->findChild<QWidget *>(name);
        QVERIFY2(part, qPrintable(name));
        const QRect placed = clientGeometry(*form, part);
        const QString where = QStringLiteral("%1 at %2,%3 %4 x %5")
                                  .arg(name)
                                  .arg(placed.x())
                                  .arg(placed.y())
                                  .arg(placed.width())
                                  .arg(placed.height());
        QVERIFY2((across ? placed.left() : placed.top()) == next, qPrintable(where));
        if (across)
            QVERIFY2(placed.top() == whole.top() && placed.height() == whole.height(), qPrintable(where));
        else
            QVERIFY2(placed.left() == whole.left() && placed.width() == whole.width(), qPrintable(where));
        // QRect::right() is left + width - 1, hence the + 1. Across the contents: leftPanel 0..160
        // makes next 161, the 4-pixel splitter makes it 165, and graphArea 165..854 makes it 855.
        next = (across ? placed.right() : placed.bottom()) + 1;
    }
    // The last part must end exactly at the area's far edge: 854 + 1 = 855 in the example above.
    // This leaves no uncovered strip after it.
    QCOMPARE(next, (across ? whole.right() : whole.bottom()) + 1);
}

// The options form: captions over their fields, fields of a row side by side
// at one height, the rows one under another on one left edge.
void FormTest::optionsStandInRowsAndColumns_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("reference");
    // "beside": right of it with the tops aligned; "under": below it with
    // the left edges aligned; "under, as far right": below it, reaching at
    // least as far right.
    QTest::addColumn<QString>("relation");
    QTest::addColumn<bool>("sameSize");

    QTest::newRow("width field under its caption") << "widthField"
                                                   << "widthCaption"
                                                   << "under" << false;
    QTest::newRow("height field under its caption") << "heightField"
                                                    << "heightCaption"
                                                    << "under" << false;
    QTest::newRow("height caption beside the width caption") << "heightCaption"
                                                             << "widthCaption"
                                                             << "beside" << false;
    QTest::newRow("height field beside the width field") << "heightField"
                                                         << "widthField"
                                                         << "beside" << true;
    QTest::newRow("count caption under the width field") << "countCaption"
                                                         << "widthField"
                                                         << "under" << false;
    QTest::newRow("count field under its caption") << "countField"
                                                   << "countCaption"
                                                   << "under" << false;
    QTest::newRow("count field as the width field") << "countField"
                                                    << "widthField"
                                                    << "under" << true;
    QTest::newRow("period box beside the count field") << "periodBox"
                                                       << "countField"
                                                       << "beside" << false;
    QTest::newRow("Get... under the count field") << "getButton"
                                                  << "countField"
                                                  << "under" << false;
    QTest::newRow("Get... under the whole row") << "getButton"
                                                << "periodBox"
                                                << "under, as far right" << false;
    QTest::newRow("Get... as far right as the height field") << "getButton"
                                                             << "heightField"
                                                             << "under, as far right" << false;
}

void FormTest::optionsStandInRowsAndColumns()
{
    QFETCH(QString, control);
    QFETCH(QString, reference);
    QFETCH(QString, relation);
    QFETCH(bool, sameSize);

    // geometry() is in parent coordinates. Every control compared here sits directly on
    // optionsPanel (see controlsCarryTheirNames_data), so their rectangles are comparable.
    const QRect placed = windowPart<QWidget>(form.get(), qPrintable(control))->geometry();
    const QRect other = windowPart<QWidget>(form.get(), qPrintable(reference))->geometry();
    if (relation == QLatin1String("beside")) {
        QCOMPARE(placed.top(), other.top());
        QVERIFY(placed.left() > other.right());
    } else if (relation == QLatin1String("under")) {
        QVERIFY(placed.top() > other.bottom());
        QCOMPARE(placed.left(), other.left());
    } else {
        // Any relation string other than the three known ones fails here rather than being checked
        // as the third.
        QCOMPARE(relation, QStringLiteral("under, as far right"));
        QVERIFY(placed.top() > other.bottom());
        QVERIFY(placed.right() >= other.right());
    }
    if (sameSize)
        QCOMPARE(placed.size(), other.size());
}

void FormTest::optionsCaptionStandsBetweenItsRules()
{
    const QRect caption = this->caption("optionsCaption")->geometry();
    const QRect left = windowPart<QFrame>(form.get(), "optionsRuleLeft")->geometry();
    const QRect right = windowPart<QFrame>(form.get(), "optionsRuleRight")->geometry();
    QVERIFY(left.right() < caption.left());
    QVERIFY(right.left() > caption.right());
    QCOMPARE(left.top(), right.top());
    QCOMPARE(left.height(), right.height());
    // The rules run through the middle of the caption's line.
    const double captionMiddle = caption.top() + caption.height() / 2.0;
    const double ruleMiddle = left.top() + left.height() / 2.0;
    QVERIFY2(qAbs(captionMiddle - ruleMiddle) <= 1.0,
             qPrintable(QStringLiteral("caption middle %1, rules %2").arg(captionMiddle).arg(ruleMiddle)));
    // The left rule starts where the fields' column does, the right one ends
    // where Get... does.
    QVERIFY(left.left() <= ui->widthField->x());
    // The right rule must end on Get...'s last pixel exactly. The left one may start further left
    // than the width field.
    QCOMPARE(right.right(), ui->getButton->geometry().right());
}

// Nothing sticks out of the panel it stands on, and every caption is as wide
// as its text in the font it ends up with, so none is cut.
void FormTest::controlsFitWhereTheyStand_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"domainListCaption", "optionsCaption", "optionsRuleLeft", "optionsRuleRight",
                             "widthCaption", "widthField", "heightCaption", "heightField", "countCaption", "countField",
                             "periodBox", "getButton", "graphCaption", "makerLink"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void FormTest::controlsFitWhereTheyStand()
{
    QFETCH(QString, name);

    const auto *control = windowPart<QWidget>(form.get(), qPrintable(name));
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        // The link need only be as wide as its text, so it may be wider. Other labels must match
        // their size hint exactly, which means they were sized to their text in the font they
        // actually got.
        if (label == ui->makerLink)
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        else
            QCOMPARE(label->width(), label->sizeHint().width());
        // The height check only requires room for the ascent; descenders may be clipped.
        QVERIFY(label->height() >= label->fontMetrics().ascent());
    }
    // The parent's rect() is in its own coordinates and the control's geometry() is in the same
    // ones, so containment means no edge sticks out.
    QVERIFY2(control->parentWidget()->rect().contains(control->geometry()),
             qPrintable(QStringLiteral("%1 at %2,%3 %4 x %5 in %6 x %7")
                            .arg(name)
                            .arg(control->x())
                            .arg(control->y())
                            .arg(control->width())
                            .arg(control->height())
                            .arg(control->parentWidget()->width())
                            .arg(control->parentWidget()->height())));
}

void FormTest::controlsCarryTheirNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    const auto row = [](const char *name, const char *className, const char *parentName) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className)
                            << QString::fromLatin1(parentName);
    };
    row("clientArea", "QWidget", "mainWindow");
    row("leftPanel", "QFrame", "clientArea");
    row("domainListHeader", "QFrame", "leftPanel");
    row("domainListCaption", "QLabel", "domainListHeader");
    row("domainList", "viewer::DomainList", "leftPanel");
    row("optionsPanel", "QFrame", "leftPanel");
    row("optionsCaption", "QLabel", "optionsPanel");
    row("optionsRuleLeft", "QFrame", "optionsPanel");
    row("optionsRuleRight", "QFrame", "optionsPanel");
    row("widthCaption", "QLabel", "optionsPanel");
    row("widthField", "viewer::NumberField", "optionsPanel");
    row("heightCaption", "QLabel", "optionsPanel");
    row("heightField", "viewer::NumberField", "optionsPanel");
    row("countCaption", "QLabel", "optionsPanel");
    row("countField", "viewer::NumberField", "optionsPanel");
    row("periodBox", "viewer::PeriodBox", "optionsPanel");
    row("getButton", "QPushButton", "optionsPanel");
    row("panelSplitter", "viewer::PanelSplitter", "clientArea");
    row("graphArea", "QScrollArea", "clientArea");
    row("graphCanvas", "QWidget", "qt_scrollarea_viewport");
    row("graphCaption", "QLabel", "graphCanvas");
    row("graphView", "viewer::GraphView", "graphCanvas");
    row("statusBar", "viewer::ControlStatusBar", "mainWindow");
    row("makerLink", "viewer::LinkLabel", "statusBar");
    row("saveNameChooser", "viewer::SaveNameChooser", "mainWindow");
    row("menuBar", "QMenuBar", "mainWindow");
    row("fileMenu", "QMenu", "menuBar");
}

void FormTest::controlsCarryTheirNames()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    QCOMPARE(form->objectName(), QStringLiteral("mainWindow"));
    // findChildren searches every descendant, so exactly one hit also rules out a second object
    // reusing the name anywhere in the window.
    const QList<QObject *> found = form->findChildren<QObject *>(name);
    QCOMPARE(found.size(), 1);
    // className() carries the namespace, hence entries such as "viewer::DomainList".
    QCOMPARE(QString::fromLatin1(found[0]->metaObject()->className()), className);
    QVERIFY(found[0]->parent());
    QCOMPARE(found[0]->parent()->objectName(), parentName);
}

void FormTest::menu()
{
    const QList<QAction *> top = form->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("File"));
    QCOMPARE(top[0]->menu(), ui->fileMenu);
    QCOMPARE(top[1], ui->about);
    QCOMPARE(ui->about->text(), QStringLiteral("About"));
    // About is a command on the bar itself, with no drop-down menu.
    QVERIFY(ui->about->menu() == nullptr);

    const QList<QAction *> file = ui->fileMenu->actions();
    QCOMPARE(file.size(), 2);
    QCOMPARE(file[0], ui->saveGraphAs);
    QCOMPARE(file[0]->text(), QStringLiteral("Save graph as..."));
    QCOMPARE(file[1], ui->exit);
    QCOMPARE(file[1]->text(), QStringLiteral("Exit"));

    for (QAction *action : {ui->saveGraphAs, ui->exit, ui->about, top[0]}) {
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
        // No action has a shortcut, and none has an '&' that would give it an Alt+letter mnemonic.
        // The keyboard reaches the menu through F10, which f10SelectsTheMenuBar tests.
        QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
    }
}

void FormTest::keyboardOrder()
{
    form->activateWindow();
    ui->domainList->setFocus();
    // Focus changes arrive through the event loop, so the test waits for the list to actually hold
    // focus before pressing Tab.
    QVERIFY(QTest::qWaitFor([&] { return hasFocusWithin(ui->domainList); }));
    const QString textBefore = ui->domainList->toPlainText();

    // Tab leaves the list for Get... first and only then visits the fields in turn, not in the
    // order they stand on screen.
    const QList<QWidget *> order = {ui->getButton, ui->widthField, ui->heightField, ui->countField, ui->periodBox};
    for (QWidget *expected : order) {
        // The key goes to whatever widget holds focus, which may be a child of the expected
        // control, rather than to the control itself.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(hasFocusWithin(expected), qPrintable(expected->objectName()));
    }
    // Tab left the list instead of typing into it.
    QCOMPARE(ui->domainList->toPlainText(), textBefore);
}

void FormTest::keysPressTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void FormTest::keysPressTheFocusedButton()
{
    QFETCH(int, key);
    // Declared first so it sees the message box the failed fetch raises.
    ModalWatcher watcher; // nothing listens at the test's address: "Not connected"
    form->activateWindow();
    ui->getButton->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return ui->getButton->hasFocus(); }));
    QSignalSpy clicked(ui->getButton, &QPushButton::clicked);
    // QTest data columns hold the key as an int, which is cast back to Qt::Key here.
    QTest::keyClick(ui->getButton, Qt::Key(key));
    QCOMPARE(clicked.size(), 1);
    // The fetch runs asynchronously. The test allows it up to 30 seconds to give up on the
    // unanswered address before counting the boxes.
    QVERIFY(QTest::qWaitFor([&] { return !form->isFetching(); }, 30000));
    QCOMPARE(watcher.seen().size(), size_t(1));
    QCOMPARE(watcher.seen()[0].text, QStringLiteral("Not connected"));
}

void FormTest::f10SelectsTheMenuBar()
{
    form->activateWindow();
    // The casts give the initialiser list one element type. F10 is tried from the multi-line list
    // and from a number field, in case either would take the key for itself.
    for (QWidget *focus : {static_cast<QWidget *>(ui->domainList), static_cast<QWidget *>(ui->widthField)}) {
        focus->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return hasFocusWithin(focus); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        QTRY_VERIFY(ui->fileMenu->isVisible());
        QCOMPARE(form->menuBar()->activeAction(), ui->fileMenu->menuAction());
        // The first Escape closes the open File menu. The second leaves the menu bar, so the next
        // round starts with the bar inactive.
        QTest::keyClick(ui->fileMenu, Qt::Key_Escape);
        QTest::keyClick(form->menuBar(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->fileMenu->isVisible());
    }
}

// The fonts the window draws with, as the font system actually matched them.
void FormTest::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");

    const QString window = expectedFamily(QStringLiteral("MS Sans Serif"));
    QTest::newRow("window") << "mainWindow" << window << false << false;
    QTest::newRow("domain list") << "domainList" << window << false << false;
    QTest::newRow("a caption") << "widthCaption" << window << false << false;
    QTest::newRow("Get...") << "getButton" << window << true << false;
    QTest::newRow("link") << "makerLink" << expectedFamily(QStringLiteral("Tahoma")) << true << true;
}

void FormTest::fonts()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(bool, bold);
    QFETCH(bool, underline);

    // The window is not its own child, so it is taken directly. Every other name is searched among
    // the descendants.
    const QWidget *control = name == QLatin1String("mainWindow") ? form.get() : form->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // QFontInfo reports the font actually matched, not the one requested. A missing family
    // therefore shows up as the fallback that expectedFamily predicts.
    const QFontInfo used = control->fontInfo();
    QCOMPARE(used.pixelSize(), 11);
    QCOMPARE(used.bold(), bold);
    QCOMPARE(used.underline(), underline);
    QCOMPARE(used.family(), family);
}

void FormTest::linkLooksLikeALink()
{
    QCOMPARE(ui->makerLink->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(ui->makerLink->cursor().shape(), Qt::PointingHandCursor);
    // The status bar keeps its resize grip in the corner.
    QVERIFY(ui->statusBar->isSizeGripEnabled());
}

void FormTest::graphAreaShowsLabelUntilAPicture()
{
    QVERIFY(ui->graphCaption->isVisible());
    // The label lies beneath the image and shows through while there is no picture.
    const QObjectList siblings = ui->graphCaption->parentWidget()->children();
    // Among siblings, later children are drawn on top, so the caption coming before graphView lies
    // underneath it.
    QVERIFY(siblings.indexOf(ui->graphCaption) < siblings.indexOf(ui->graphView));

    const QImage empty = ui->graphArea->viewport()->grab().toImage();
    const QRect labelArea = ui->graphCaption->geometry();
    bool labelInked = false;
    // The pixel at (300, 300) is taken as the plain background. Any differently coloured pixel
    // inside the caption's rectangle counts as the caption's ink showing.
    const QColor background = empty.pixelColor(300, 300);
    // The outer condition stops the scan as soon as the inner loop has found ink and broken out.
    for (int y = labelArea.top(); y <= labelArea.bottom() && !labelInked; ++y)
        for (int x = labelArea.left(); x <= labelArea.right(); ++x)
            if (empty.pixelColor(x, y) != background) {
                labelInked = true;
                break;
            }
    QVERIFY2(labelInked, "the caption does not show through the empty image");
}

void FormTest::pictureIsCentredAndCutEvenly_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QRect>("expectedRect");
    // The area is 686 x 489.
    QTest::newRow("smaller") << QSize(640, 480) << QRect(23, 4, 640, 480);
    QTest::newRow("tiny") << QSize(10, 9) << QRect(338, 240, 10, 9);
    QTest::newRow("larger") << QSize(886, 689) << QRect(-100, -100, 886, 689);
}

void FormTest::pictureIsCentredAndCutEvenly()
{
    QFETCH(QSize, pictureSize);
    QFETCH(QRect, expectedRect);

    ui->graphView->setPicture(filledPicture(pictureSize, QColor(200, 30, 40)));
    QCOMPARE(ui->graphView->pictureRect(), expectedRect);
    // 686 x 489 is the 690 x 493 graph area less 4 pixels each way. The view keeps this size
    // whatever the picture's size.
    QCOMPARE(ui->graphView->size(), QSize(686, 489));
    // A picture larger than the area is cut, not scrolled, so neither scroll bar may appear.
    QVERIFY(!ui->graphArea->horizontalScrollBar()->isVisible());
    QVERIFY(!ui->graphArea->verticalScrollBar()->isVisible());

    const QImage shown = ui->graphView->grab().toImage();
    // Only the part inside the view is grabbed. For the larger picture this is the whole view,
    // with its corners at 0,0 and 685,488.
    const QRect visible = expectedRect.intersected(ui->graphView->rect());
    QCOMPARE(shown.pixelColor(visible.center()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.topLeft()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.bottomRight()), QColor(200, 30, 40));
    // When the picture starts inside the view, the pixel just left of it must not be the picture's
    // colour, which proves it was not drawn wider.
    if (expectedRect.left() > 0)
        QVERIFY(shown.pixelColor(expectedRect.left() - 1, visible.center().y()) != QColor(200, 30, 40));
}

void FormTest::splitterClosesThePanel()
{
    QWidget *bar = ui->splitter;
    // Each drag presses at x = 2 inside the bar and moves and releases dx pixels along. The left
    // panel's width then changes by dx, up to the limits.
    const auto drag = [&](int dx) {
        const QPoint start(2, 100);
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                         bar->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        // Sent, not posted: the offscreen screen would keep the point on it.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(start + QPoint(dx, 0)),
                            bar->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(bar, &release);
    };

    // 161 - 60 = 101. Another -70 leaves 31, which is kept. Another -1 would leave 30, and the
    // panel closes to 0, so 30 pixels or fewer close it.
    drag(-60);
    QCOMPARE(ui->leftPanel->width(), 101);
    drag(-70); // would leave 31 pixels: kept
    QCOMPARE(ui->leftPanel->width(), 31);
    drag(-1); // would leave 30 pixels: closed
    QCOMPARE(ui->leftPanel->width(), 0);

    // To the right limit and past it: the graph area keeps the least width
    // it can take, and the window its size and its (absent) minimum.
    const QSize windowSize = form->size();
    for (int past : {0, 1, 500}) {
        // 161 + 690 is the panel plus the graph area at the default size. Past it by 0, 1 or 500
        // pixels, the drag must stop at the same place.
        drag(161 + 690 + past);
        // Panel end + 4-pixel splitter + graph area must still add up to the 855-pixel row. The
        // graph area shrinks; the window does not grow.
        QTRY_COMPARE(ui->leftPanel->x() + ui->leftPanel->width() + 4 + ui->graphArea->width(), 855);
        const QLayout *row = ui->graphArea->parentWidget()->layout();
        // The least width is read from the graph area's layout item. It is at least 30 pixels,
        // matching the threshold that closes the left panel.
        const int leastWidth = row->itemAt(row->indexOf(ui->graphArea))->minimumSize().width();
        QCOMPARE(ui->graphArea->width(), qMax(30, leastWidth));
        QCOMPARE(form->size(), windowSize);
        QCOMPARE(form->minimumSize(), QSize(0, 0));
        // The window's native minimum may be 0 or 1 depending on the platform, so up to 1 is
        // allowed.
        QVERIFY(form->windowHandle()->minimumSize().width() <= 1);
    }
}

void FormTest::noSizeLimits()
{
    // Only the frame limits how small the window may be made: its controls
    // are then cut off.
    QCOMPARE(form->minimumSize(), QSize(0, 0));
    QVERIFY(form->windowHandle()->minimumSize().width() <= 1);
    QVERIFY(form->windowHandle()->minimumSize().height() <= 1);
    // 120 x 90 is far below the 855-pixel default, and the window must accept it exactly.
    form->resize(120, 90);
    QTRY_COMPARE(form->size(), QSize(120, 90));
    QCOMPARE(ui->leftPanel->width(), 161); // cut off, not squeezed
    form->resize(855, 520 + form->menuBar()->height());
    // Restoring the default client size must bring the layout back to 690 for the graph area, not
    // leave it at a squeezed width.
    QTRY_COMPARE(ui->graphArea->width(), 690);
}

void FormTest::statusBarKeepsTheLinkWhenResized()
{
    const QRect linkBefore = ui->makerLink->geometry();
    const int barHeight = ui->statusBar->height();
    form->resize(1000, 700);
    QTRY_COMPARE(ui->statusBar->width(), 1000);
    // The link keeps its exact place and size at a larger window size.
    QCOMPARE(ui->makerLink->geometry(), linkBefore);
    // The bar's last row is the client area's last row, so it stays at the bottom edge and keeps
    // its height.
    QCOMPARE(clientGeometry(*form, ui->statusBar).bottom(), form->height() - form->menuBar()->height() - 1);
    QCOMPARE(ui->statusBar->height(), barHeight);
}

void FormTest::errorDisplayShowsTheMessageAndGoesOn_data()
{
    QTest::addColumn<bool>("standardException");
    QTest::addColumn<QString>("message");
    QTest::newRow("std::exception") << true << "Cannot write file \"/x/y.bmp\": Disk full";
    // Throwing an int is not a std::exception, and must produce this fixed text rather than any
    // description of the value.
    QTest::newRow("anything else") << false << "Unknown error";
}

void FormTest::errorDisplayShowsTheMessageAndGoesOn()
{
    QFETCH(bool, standardException);
    QFETCH(QString, message);
    ModalWatcher watcher;
    // The command throws inside Qt's event dispatch, as a menu command does.
    // Had the exception gone on unwinding through the dispatch, Qt would end
    // the program; going on means the events queued after it still run.
    bool guardReturned = false;
    bool nextEventRan = false;
    // Both timers have 0 ms on one object. They fire in the order they were started, so the second
    // can only run after the first has returned from the guard.
    QTimer::singleShot(0, form.get(), [&] {
        runGuarded(form.get(), [&] {
            if (standardException)
                throw std::runtime_error(message.toStdString());
            // Reached only when the data row asks for something other than a std::exception.
            throw 42;
        });
        guardReturned = true;
    });
    QTimer::singleShot(0, form.get(), [&] { nextEventRan = true; });
    QTRY_VERIFY(nextEventRan);
    QVERIFY(guardReturned);

    QCOMPARE(watcher.seen().size(), size_t(1));
    const SeenMessageBox &box = watcher.seen().front();
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, ::applicationTitle());
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The box is a modal critical message with one button and the program's title. The window is
    // still shown after it.
    QCOMPARE(box.buttonCount, 1);
    QVERIFY(box.modal);
    QVERIFY(form->isVisible());
}

void FormTest::linkAndAboutOpenTheMakerPageOnce_data()
{
    QTest::addColumn<bool>("viaLink");
    QTest::newRow("link label") << true;
    QTest::newRow("About") << false;
}

void FormTest::linkAndAboutOpenTheMakerPageOnce()
{
    QFETCH(bool, viaLink);
    std::vector<ShellOpenRequest> opened;
    // The handler replaces the real shell open for this test and records each request. cleanup
    // replaces it again before the vector goes away.
    setShellOpenHandler([&](const ShellOpenRequest &request) { opened.push_back(request); });

    if (viaLink)
        QTest::mouseClick(ui->makerLink, Qt::LeftButton, {}, QPoint(170, 6));
    else
        ui->about->trigger();

    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(opened[0].verb, QStringLiteral("open"));
    QCOMPARE(opened[0].file, QStringLiteral("http://maker.test/home/"));
    // Both routes must give one request, with the verb "open", the full maker address and a
    // maximised window.
    QVERIFY(opened[0].showState == ShowState::Maximized);
}

void FormTest::desktopServicesGetTheMakerPage()
{
#ifdef Q_OS_WIN
    QSKIP("Windows opens the page through the shell, maximised");
#else
    // Without a recorder in the way the page goes to Qt's desktop services;
    // a handler for http takes the place of the desktop's browser.
    UrlRecorder browser;
    // QDesktopServices calls the recorder's "open" slot for http addresses. The handler is removed
    // right after, so no later openUrl reaches an object destroyed at the end of this function.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    ui->about->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Exactly one address means About opened the page once, with the same text given in
    // testSettings.
    QCOMPARE(browser.opened, QList<QUrl>({QUrl(QStringLiteral("http://maker.test/home/"))}));
#endif
}

void FormTest::exitAndCloseBoxEndTheSameWay_data()
{
    QTest::addColumn<bool>("viaExit");
    QTest::newRow("File, Exit") << true;
    QTest::newRow("close box") << false;
}

void FormTest::exitAndCloseBoxEndTheSameWay()
{
    QFETCH(bool, viaExit);
    // File, Exit and the close box must both end with exit code 0 and leave the window hidden.
    QCOMPARE(runUntilClosed(form.get(), viaExit), 0);
    QVERIFY(!form->isVisible());
}

void FormTest::iconHasItsThreeSizes()
{
    const QIcon icon = applicationIcon();
    // availableSizes must list exactly the three sizes, in this order, with no others.
    QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
    for (int side : {16, 32, 48}) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.pixelColor(side / 2, side / 2).alpha(), 255); // drawn, not empty
        // A clear corner with an opaque middle shows each size is really drawn, with transparent
        // corners.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                 // round, with clear corners
    }
}

// QTEST_MAIN creates the application object and runs every private slot of FormTest, once for each
// data row where a _data function exists.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
