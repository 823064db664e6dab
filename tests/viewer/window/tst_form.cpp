// The main window as the program starts: its controls, defaults, menu,
// keyboard order, the default error display and the maker's page.

#include "AdvStatusBar.h"
#include "applicationicon.h"
#include "applicationtitle.h"
#include "combobox.h"
#include "errordisplay.h"
#include "image.h"
#include "linklabel.h"
#include "main.h"
#include "memo.h"
#include "modalwatcher.h"
#include "pngimage.h"
#include "savedialog.h"
#include "shellopen.h"
#include "spinedit.h"
#include "splitter.h"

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
QRect clientGeometry(const TForm1 &form, const QWidget *control)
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
    std::unique_ptr<TForm1> form;
};

void FormTest::init()
{
    form = std::make_unique<TForm1>(testSettings());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::cleanup()
{
    form.reset();
    setShellOpenHandler({});
}

void FormTest::startUpValues()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("Sitegauge Viewer"));
    QCOMPARE(form->mmDomen->linesAsShown(),
             QStringList({"google.com", "yahoo.com", "msn.com", "baidu.com"}));
    QCOMPARE(form->sedWidth->value(), 640);
    QCOMPARE(form->sedWidth->text(), QStringLiteral("640"));
    QCOMPARE(form->sedHeight->value(), 480);
    QCOMPARE(form->sedCount->value(), 10);
    QCOMPARE(form->cbMonth->currentText(), QStringLiteral("Months"));
    QCOMPARE(form->cbMonth->currentIndex(), 0);
    QCOMPARE(form->cbMonth->count(), 2);
    QCOMPARE(form->cbMonth->itemText(1), QStringLiteral("Years"));
    QVERIFY(form->cbMonth->isEditable());
    QCOMPARE(form->bGet->text(), QStringLiteral("Get..."));
    QVERIFY(form->bGet->isEnabled());

    QCOMPARE(form->sedWidth->minimum(), 1);
    QCOMPARE(form->sedWidth->maximum(), 999999);
    QCOMPARE(form->sedHeight->maximum(), 999999);
    QCOMPARE(form->sedCount->maximum(), 99999);

    const QStringList captions = {form->Label1->text(), form->Label2->text(), form->Label3->text(),
                                  form->Label4->text(), form->Label5->text(), form->Label6->text()};
    QCOMPARE(captions, QStringList({"Options", "The list of domains (site.com)", "Sitegauge Viewer",
                                    "Width graph", "Height graph", "Count"}));
    QCOMPARE(form->Label7->text(), QStringLiteral("maker.test/home"));

    QVERIFY(form->graphPng() != nullptr);
    QVERIFY(form->graphPng()->isEmpty());
    QVERIFY(!form->Image1->hasPicture());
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

    QTest::newRow("AdvStatusBar1") << "AdvStatusBar1" << QRect(0, 493, 855, 27) << true;
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 161, 493) << true;
    QTest::newRow("Splitter1") << "Splitter1" << QRect(161, 0, 4, 493) << true;
    QTest::newRow("ScrollBox1") << "ScrollBox1" << QRect(165, 0, 690, 493) << true;
    QTest::newRow("CoolBar1") << "CoolBar1" << QRect(0, 0, 161, 25) << false;
    QTest::newRow("Label2") << "Label2" << QRect(4, 3, 136, 13) << false;
    QTest::newRow("mmDomen") << "mmDomen" << QRect(0, 25, 161, 305) << false;
    QTest::newRow("Panel2") << "Panel2" << QRect(0, 330, 161, 163) << false;
    QTest::newRow("Label1") << "Label1" << QRect(26, 11, 36, 13) << false;
    QTest::newRow("Bevel1") << "Bevel1" << QRect(4, 17, 20, 2) << false;
    QTest::newRow("Bevel2") << "Bevel2" << QRect(66, 17, 79, 2) << false;
    QTest::newRow("Label4") << "Label4" << QRect(8, 32, 58, 13) << false;
    QTest::newRow("Label5") << "Label5" << QRect(80, 32, 61, 13) << false;
    QTest::newRow("sedWidth") << "sedWidth" << QRect(8, 48, 57, 22) << false;
    QTest::newRow("sedHeight") << "sedHeight" << QRect(80, 48, 57, 22) << false;
    QTest::newRow("Label6") << "Label6" << QRect(8, 80, 28, 13) << false;
    QTest::newRow("sedCount") << "sedCount" << QRect(8, 96, 57, 22) << false;
    QTest::newRow("cbMonth") << "cbMonth" << QRect(72, 96, 65, 21) << false;
    QTest::newRow("bGet") << "bGet" << QRect(8, 128, 137, 25) << false;
    QTest::newRow("Label3") << "Label3" << QRect(8, 8, 91, 13) << false;
    QTest::newRow("Image1") << "Image1" << QRect(0, 0, 686, 489) << false;
    QTest::newRow("Label7") << "Label7" << QRect(8, 8, 180, 13) << false;
}

void FormTest::controlGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, inParent);
    QFETCH(bool, inClientArea);
    auto *control = form->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    const QRect actual = inClientArea ? clientGeometry(*form, control) : control->geometry();
    if (auto *label = qobject_cast<QLabel *>(control); label && name != QLatin1String("Label7")) {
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
    for (const char *name : {"Form1", "AdvStatusBar1", "Panel1", "Splitter1", "ScrollBox1", "Label3", "Image1",
                             "CoolBar1", "Label2", "mmDomen", "Panel2", "Label1", "Bevel1", "Bevel2", "Label4",
                             "Label5", "sedWidth", "sedHeight", "Label6", "sedCount", "cbMonth", "bGet", "Label7"}) {
        const QObject *found = QLatin1String(name) == QLatin1String("Form1")
                                   ? static_cast<QObject *>(form.get())
                                   : form->findChild<QObject *>(QLatin1String(name));
        QVERIFY2(found && found->objectName() == QLatin1String(name), name);
    }
    QVERIFY(form->findChild<TSaveDialog *>(QStringLiteral("SaveDialog")));
    QCOMPARE(form->Label7->parentWidget(), static_cast<QWidget *>(form->AdvStatusBar1));
    QCOMPARE(form->Label2->parentWidget(), static_cast<QWidget *>(form->CoolBar1));
}

void FormTest::menu()
{
    const QList<QAction *> top = form->menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("File"));
    QCOMPARE(top[0]->menu(), form->File1);
    QCOMPARE(top[1], form->About1);
    QCOMPARE(form->About1->text(), QStringLiteral("About"));
    QVERIFY(form->About1->menu() == nullptr);

    const QList<QAction *> file = form->File1->actions();
    QCOMPARE(file.size(), 2);
    QCOMPARE(file[0], form->Savegraphas1);
    QCOMPARE(file[0]->text(), QStringLiteral("Save graph as..."));
    QCOMPARE(file[1], form->Exit1);
    QCOMPARE(file[1]->text(), QStringLiteral("Exit"));

    for (QAction *action : {form->Savegraphas1, form->Exit1, form->About1, top[0]}) {
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
        QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
    }
}

void FormTest::keyboardOrder()
{
    form->activateWindow();
    form->mmDomen->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return hasFocusWithin(form->mmDomen); }));
    const QString textBefore = form->mmDomen->toPlainText();

    const QList<QWidget *> order = {form->bGet, form->sedWidth, form->sedHeight, form->sedCount, form->cbMonth};
    for (QWidget *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(hasFocusWithin(expected), qPrintable(expected->objectName()));
    }
    // Tab left the list instead of typing into it.
    QCOMPARE(form->mmDomen->toPlainText(), textBefore);
}

void FormTest::fonts()
{
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form->mmDomen->font().pixelSize(), 11);
    QVERIFY(form->bGet->font().bold());
    QVERIFY(!form->Label4->font().bold());

    const QFont link = form->Label7->font();
    QCOMPARE(link.family(), QStringLiteral("Tahoma"));
    QCOMPARE(link.pixelSize(), 11);
    QVERIFY(link.bold());
    QVERIFY(link.underline());
    QCOMPARE(form->Label7->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(form->Label7->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(form->AdvStatusBar1->isSizeGripEnabled());
}

void FormTest::graphAreaShowsLabelUntilAPicture()
{
    QVERIFY(form->Label3->isVisible());
    // The label lies beneath the image and shows through while there is no picture.
    const QObjectList siblings = form->Label3->parentWidget()->children();
    QVERIFY(siblings.indexOf(form->Label3) < siblings.indexOf(form->Image1));

    const QImage empty = form->ScrollBox1->viewport()->grab().toImage();
    const QRect labelArea(8, 8, 91, 13);
    bool labelInked = false;
    const QColor background = empty.pixelColor(300, 300);
    for (int y = labelArea.top(); y <= labelArea.bottom() && !labelInked; ++y)
        for (int x = labelArea.left(); x <= labelArea.right(); ++x)
            if (empty.pixelColor(x, y) != background) {
                labelInked = true;
                break;
            }
    QVERIFY2(labelInked, "Label3 does not show through the empty image");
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

    form->Image1->setPicture(filledPicture(pictureSize, QColor(200, 30, 40)));
    QCOMPARE(form->Image1->pictureRect(), expectedRect);
    QCOMPARE(form->Image1->size(), QSize(686, 489));
    QVERIFY(!form->ScrollBox1->horizontalScrollBar()->isVisible());
    QVERIFY(!form->ScrollBox1->verticalScrollBar()->isVisible());

    const QImage shown = form->Image1->grab().toImage();
    const QRect visible = expectedRect.intersected(form->Image1->rect());
    QCOMPARE(shown.pixelColor(visible.center()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.topLeft()), QColor(200, 30, 40));
    QCOMPARE(shown.pixelColor(visible.bottomRight()), QColor(200, 30, 40));
    if (expectedRect.left() > 0)
        QVERIFY(shown.pixelColor(expectedRect.left() - 1, visible.center().y()) != QColor(200, 30, 40));
}

void FormTest::splitterClosesThePanel()
{
    QWidget *bar = form->Splitter1;
    const auto drag = [&](int dx) {
        const QPoint start(2, 100);
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)), bar->mapToGlobal(QPointF(start + QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };

    drag(-60);
    QCOMPARE(form->Panel1->width(), 101);
    drag(-70); // would leave 31 pixels: kept
    QCOMPARE(form->Panel1->width(), 31);
    drag(-1); // would leave 30 pixels: closed
    QCOMPARE(form->Panel1->width(), 0);
}

void FormTest::statusBarKeepsTheLinkWhenResized()
{
    form->resize(1000, 700);
    QTRY_COMPARE(form->AdvStatusBar1->width(), 1000);
    QCOMPARE(form->Label7->geometry(), QRect(8, 8, 180, 13));
    QCOMPARE(clientGeometry(*form, form->AdvStatusBar1).bottom(), form->height() - form->menuBar()->height() - 1);
    QCOMPARE(form->AdvStatusBar1->height(), 27);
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
        QTest::mouseClick(form->Label7, Qt::LeftButton, {}, QPoint(170, 6));
    else
        form->About1->trigger();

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
    form->About1->trigger();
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
    // Run the real message loop; either way of closing must end it.
    QTimer::singleShot(0, form.get(), [&] {
        if (viaExit)
            form->Exit1->trigger();
        else
            form->windowHandle()->close(); // what the close box, the system menu and Alt+F4 ask
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    stuck.start(5000);
    const int status = QApplication::exec();
    stuck.stop();
    QCOMPARE(status, 0);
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
