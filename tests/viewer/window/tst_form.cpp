// The main window as the program starts: its controls, defaults, menu,
// keyboard order, the default error display and the maker's page.

#include "applicationicon.h"
#include "applicationtitle.h"
#include "errordisplay.h"
#include "modalwatcher.h"
#include "pngimage.h"
#include "shellopen.h"
#include "windowparts.h"

#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

#include <stdexcept>

namespace {

ViewerSettings testSettings()
{
    return {QStringLiteral("127.0.0.1:1"), QStringLiteral("http://maker.test/home/"), QDir::tempPath()};
}

// Where a control stands inside the window's client area (below the menu bar).
QRect clientGeometry(const MainWindow &form, const QWidget *control)
{
    const QPoint topLeft = control->mapTo(&form, QPoint(0, 0)) - QPoint(0, form.menuBar()->height());
    return {topLeft, control->size()};
}

bool hasFocusWithin(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

QImage filledPicture(QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpValues();
    void clientAreaAndPlacement();
    void controlGeometry_data();
    void controlGeometry();
    void controlsCarryTheirNames();
    void menu();
    void keyboardOrder();
    void fonts();
    void graphAreaShowsLabelUntilAPicture();
    void pictureIsCentredAndCutEvenly_data();
    void pictureIsCentredAndCutEvenly();
    void splitterClosesThePanel();
    void statusBarKeepsTheLinkWhenResized();
    void errorDisplayShowsTheMessageAndGoesOn_data();
    void errorDisplayShowsTheMessageAndGoesOn();
    void linkAndAboutOpenTheMakerPageOnce_data();
    void linkAndAboutOpenTheMakerPageOnce();
    void desktopOpenerIsInvoked();
    void exitAndCloseBoxEndTheSameWay_data();
    void exitAndCloseBoxEndTheSameWay();
    void iconHasItsThreeSizes();
    void applicationTitle_data();
    void applicationTitle();

private:
    QLabel *caption(const char *name) const { return windowPart<QLabel>(form.get(), name); }

    std::unique_ptr<MainWindow> form;
    std::unique_ptr<WindowParts> ui;
};

void FormTest::init()
{
    form = std::make_unique<MainWindow>(testSettings());
    ui = std::make_unique<WindowParts>(form.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::cleanup()
{
    ui.reset();
    form.reset();
    setShellOpenHandler({});
}

void FormTest::startUpValues()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Sitegauge Viewer"));
    QCOMPARE(ui->domainList->linesAsShown(),
             QStringList({"google.com", "yahoo.com", "msn.com", "baidu.com"}));
    QCOMPARE(ui->widthField->value(), 640);
    QCOMPARE(ui->widthField->text(), QStringLiteral("640"));
    QCOMPARE(ui->heightField->value(), 480);
    QCOMPARE(ui->countField->value(), 10);
    QCOMPARE(ui->periodBox->currentText(), QStringLiteral("Months"));
    QCOMPARE(ui->periodBox->currentIndex(), 0);
    QCOMPARE(ui->periodBox->count(), 2);
    QCOMPARE(ui->periodBox->itemText(1), QStringLiteral("Years"));
    QVERIFY(ui->periodBox->isEditable());
    QCOMPARE(ui->getButton->text(), QStringLiteral("Get..."));
    QVERIFY(ui->getButton->isEnabled());

    QCOMPARE(ui->widthField->minimum(), 1);
    QCOMPARE(ui->widthField->maximum(), 999999);
    QCOMPARE(ui->heightField->maximum(), 999999);
    QCOMPARE(ui->countField->maximum(), 99999);

    const QStringList captions = {caption("optionsCaption")->text(), caption("domainListCaption")->text(), ui->graphCaption->text(),
                                  caption("widthCaption")->text(), caption("heightCaption")->text(), caption("countCaption")->text()};
    QCOMPARE(captions, QStringList({"Options", "The list of domains (site.com)", "Sitegauge Viewer",
                                    "Width graph", "Height graph", "Count"}));
    QCOMPARE(ui->makerLink->text(), QStringLiteral("maker.test/home"));

    QVERIFY(&form->graphPng() != nullptr);
    QVERIFY(form->graphPng().isEmpty());
    QVERIFY(!ui->graphView->hasPicture());
}

void FormTest::clientAreaAndPlacement()
{
    // The client area is everything below the menu bar.
    QCOMPARE(form->width(), 855);
    QCOMPARE(form->height() - form->menuBar()->height(), 520);
    QCOMPARE(form->centralWidget()->height() + form->statusBar()->height(), 520);

    const QRect desktop = form->screen()->availableGeometry();
    const QPoint offset = form->frameGeometry().center() - desktop.center();
    QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
             qPrintable(QStringLiteral("window centre is off by %1,%2").arg(offset.x()).arg(offset.y())));
}

void FormTest::controlGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("inParent");  // left, top, width, height in the parent
    QTest::addColumn<bool>("inClientArea"); // measured against the window's client area instead

    QTest::newRow("statusBar") << "statusBar" << QRect(0, 493, 855, 27) << true;
    QTest::newRow("leftPanel") << "leftPanel" << QRect(0, 0, 161, 493) << true;
    QTest::newRow("panelSplitter") << "panelSplitter" << QRect(161, 0, 4, 493) << true;
    QTest::newRow("graphArea") << "graphArea" << QRect(165, 0, 690, 493) << true;
    QTest::newRow("domainListHeader") << "domainListHeader" << QRect(0, 0, 161, 25) << false;
    QTest::newRow("domainListCaption") << "domainListCaption" << QRect(4, 3, 136, 13) << false;
    QTest::newRow("domainList") << "domainList" << QRect(0, 25, 161, 305) << false;
    QTest::newRow("optionsPanel") << "optionsPanel" << QRect(0, 330, 161, 163) << false;
    QTest::newRow("optionsCaption") << "optionsCaption" << QRect(26, 11, 36, 13) << false;
    QTest::newRow("optionsRuleLeft") << "optionsRuleLeft" << QRect(4, 17, 20, 2) << false;
    QTest::newRow("optionsRuleRight") << "optionsRuleRight" << QRect(66, 17, 79, 2) << false;
    QTest::newRow("widthCaption") << "widthCaption" << QRect(8, 32, 58, 13) << false;
    QTest::newRow("heightCaption") << "heightCaption" << QRect(80, 32, 61, 13) << false;
    QTest::newRow("widthField") << "widthField" << QRect(8, 48, 57, 22) << false;
    QTest::newRow("heightField") << "heightField" << QRect(80, 48, 57, 22) << false;
    QTest::newRow("countCaption") << "countCaption" << QRect(8, 80, 28, 13) << false;
    QTest::newRow("countField") << "countField" << QRect(8, 96, 57, 22) << false;
    QTest::newRow("periodBox") << "periodBox" << QRect(72, 96, 65, 21) << false;
    QTest::newRow("getButton") << "getButton" << QRect(8, 128, 137, 25) << false;
    QTest::newRow("graphCaption") << "graphCaption" << QRect(8, 8, 91, 13) << false;
    QTest::newRow("graphView") << "graphView" << QRect(0, 0, 686, 489) << false;
    QTest::newRow("makerLink") << "makerLink" << QRect(8, 8, 180, 13) << false;
}

void FormTest::controlGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, inParent);
    QFETCH(bool, inClientArea);
    auto *control = form->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    const QRect actual = inClientArea ? clientGeometry(*form, control) : control->geometry();
    if (auto *label = qobject_cast<QLabel *>(control); label && name != QLatin1String("makerLink")) {
        // Captions size their label to the font in use: only where it starts
        // and its height are fixed, and the caption must not be cut.
        QCOMPARE(actual.topLeft(), inParent.topLeft());
        QCOMPARE(actual.height(), inParent.height());
        QCOMPARE(actual.width(), label->sizeHint().width());
        return;
    }
    QCOMPARE(actual, inParent);
}

void FormTest::controlsCarryTheirNames()
{
    for (const char *name : {"mainWindow", "statusBar", "leftPanel", "panelSplitter", "graphArea", "graphCaption", "graphView",
                             "domainListHeader", "domainListCaption", "domainList", "optionsPanel", "optionsCaption", "optionsRuleLeft", "optionsRuleRight", "widthCaption",
                             "heightCaption", "widthField", "heightField", "countCaption", "countField", "periodBox", "getButton", "makerLink"}) {
        const QObject *found = QLatin1String(name) == QLatin1String("mainWindow")
                                   ? static_cast<QObject *>(form.get())
                                   : form->findChild<QObject *>(QLatin1String(name));
        QVERIFY2(found && found->objectName() == QLatin1String(name), name);
    }
    QVERIFY(form->findChild<SaveDialog *>(QStringLiteral("saveDialog")));
    QCOMPARE(ui->makerLink->parentWidget(), static_cast<QWidget *>(ui->statusBar));
    QCOMPARE(caption("domainListCaption")->parentWidget(), static_cast<QWidget *>(ui->domainListHeader));
}

void FormTest::menu()
{
    const QList<QAction *> top = form->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("File"));
    QCOMPARE(top[0]->menu(), ui->fileMenu);
    QCOMPARE(top[1], ui->about);
    QCOMPARE(ui->about->text(), QStringLiteral("About"));
    QVERIFY(ui->about->menu() == nullptr);

    const QList<QAction *> file = ui->fileMenu->actions();
    QCOMPARE(file.size(), 2);
    QCOMPARE(file[0], ui->saveGraphAs);
    QCOMPARE(file[0]->text(), QStringLiteral("Save graph as..."));
    QCOMPARE(file[1], ui->exit);
    QCOMPARE(file[1]->text(), QStringLiteral("Exit"));

    for (QAction *action : {ui->saveGraphAs, ui->exit, ui->about, top[0]}) {
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
        QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
    }
}

void FormTest::keyboardOrder()
{
    form->activateWindow();
    ui->domainList->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return hasFocusWithin(ui->domainList); }));
    const QString textBefore = ui->domainList->toPlainText();

    const QList<QWidget *> order = {ui->getButton, ui->widthField, ui->heightField, ui->countField, ui->periodBox};
    for (QWidget *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(hasFocusWithin(expected), qPrintable(expected->objectName()));
    }
    // Tab left the list instead of typing into it.
    QCOMPARE(ui->domainList->toPlainText(), textBefore);
}

void FormTest::fonts()
{
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(ui->domainList->font().pixelSize(), 11);
    QVERIFY(ui->getButton->font().bold());
    QVERIFY(!caption("widthCaption")->font().bold());

    const QFont link = ui->makerLink->font();
    QCOMPARE(link.family(), QStringLiteral("Tahoma"));
    QCOMPARE(link.pixelSize(), 11);
    QVERIFY(link.bold());
    QVERIFY(link.underline());
    QCOMPARE(ui->makerLink->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(ui->makerLink->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(ui->statusBar->isSizeGripEnabled());
}

void FormTest::graphAreaShowsLabelUntilAPicture()
{
    QVERIFY(ui->graphCaption->isVisible());
    // The label lies beneath the image and shows through while there is no picture.
    const QObjectList siblings = ui->graphCaption->parentWidget()->children();
    QVERIFY(siblings.indexOf(ui->graphCaption) < siblings.indexOf(ui->graphView));

    const QImage empty = ui->graphArea->viewport()->grab().toImage();
    const QRect labelArea(8, 8, 91, 13);
    bool labelInked = false;
    const QColor background = empty.pixelColor(300, 300);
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
    QCOMPARE(ui->graphView->size(), QSize(686, 489));
    QVERIFY(!ui->graphArea->horizontalScrollBar()->isVisible());
    QVERIFY(!ui->graphArea->verticalScrollBar()->isVisible());

    const QImage shown = ui->graphView->grab().toImage();
    const QRect visible = expectedRect.intersected(ui->graphView->rect());
    QCOMPARE(shown.pixelColor(visible.center()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.topLeft()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.bottomRight()), QColor(200, 30, 40));
    if (expectedRect.left() > 0)
        QVERIFY(shown.pixelColor(expectedRect.left() - 1, visible.center().y()) != QColor(200, 30, 40));
}

void FormTest::splitterClosesThePanel()
{
    QWidget *bar = ui->splitter;
    const auto drag = [&](int dx) {
        const QPoint start(2, 100);
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)), bar->mapToGlobal(QPointF(start + QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };

    drag(-60);
    QCOMPARE(ui->leftPanel->width(), 101);
    drag(-70); // would leave 31 pixels: kept
    QCOMPARE(ui->leftPanel->width(), 31);
    drag(-1); // would leave 30 pixels: closed
    QCOMPARE(ui->leftPanel->width(), 0);
}

void FormTest::statusBarKeepsTheLinkWhenResized()
{
    form->resize(1000, 700);
    QTRY_COMPARE(ui->statusBar->width(), 1000);
    QCOMPARE(ui->makerLink->geometry(), QRect(8, 8, 180, 13));
    QCOMPARE(clientGeometry(*form, ui->statusBar).bottom(), form->height() - form->menuBar()->height() - 1);
    QCOMPARE(ui->statusBar->height(), 27);
}

void FormTest::errorDisplayShowsTheMessageAndGoesOn_data()
{
    QTest::addColumn<bool>("standardException");
    QTest::addColumn<QString>("message");
    QTest::newRow("std::exception") << true << "Cannot write file \"/x/y.bmp\": Disk full";
    QTest::newRow("anything else") << false << "Unknown error";
}

void FormTest::errorDisplayShowsTheMessageAndGoesOn()
{
    QFETCH(bool, standardException);
    QFETCH(QString, message);
    ModalWatcher watcher;
    bool wentOn = false;
    runGuarded(form.get(), [&] {
        if (standardException)
            throw std::runtime_error(message.toStdString());
        throw 42;
    });
    wentOn = true;

    QVERIFY(wentOn);
    QCOMPARE(watcher.seen().size(), size_t(1));
    const SeenMessageBox &box = watcher.seen().front();
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, ::applicationTitle());
    QCOMPARE(box.icon, QMessageBox::Critical);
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
    setShellOpenHandler([&](const ShellOpenRequest &request) { opened.push_back(request); });

    if (viaLink)
        QTest::mouseClick(ui->makerLink, Qt::LeftButton, {}, QPoint(170, 6));
    else
        ui->about->trigger();

    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(opened[0].verb, QStringLiteral("open"));
    QCOMPARE(opened[0].file, QStringLiteral("http://maker.test/home/"));
    QVERIFY(opened[0].showState == ShowState::Maximized);
}

void FormTest::desktopOpenerIsInvoked()
{
#ifdef Q_OS_LINUX
    // A recording opener placed first on the PATH stands in for the desktop.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString record = folder.filePath(QStringLiteral("opened.txt"));
    const QString opener = folder.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", folder.path().toUtf8() + ':' + oldPath);
    ui->about->trigger();
    qputenv("PATH", oldPath);

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 5000);
    QFile recorded(record);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.readAll(), QByteArray("http://maker.test/home/\n"));
#else
    QSKIP("the desktop opener is xdg-open on Linux only");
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
    QCOMPARE(runUntilClosed(form.get(), viaExit), 0);
    QVERIFY(!form->isVisible());
}

void FormTest::iconHasItsThreeSizes()
{
    const QIcon icon = applicationIcon();
    QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
    for (int side : {16, 32, 48}) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.pixelColor(side / 2, side / 2).alpha(), 255); // drawn, not empty
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                 // round, with clear corners
    }
}

void FormTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/sitegauge" << "Sitegauge";
    QTest::newRow("with extension") << "C:/Apps/SITEGAUGE.EXE" << "Sitegauge";
    QTest::newRow("first full stop") << "/opt/my.viewer.bin" << "My";
    QTest::newRow("mixed case") << "/opt/SiteGauge" << "Sitegauge";
}

void FormTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(applicationTitleFromProgramPath(path), title);
}

QTEST_MAIN(FormTest)
#include "tst_form.moc"
