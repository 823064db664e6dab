#pragma once

// The main window's controls as the tests reach them: by their object names,
// the way the window's own code names them.

#include "controlstatusbar.h"
#include "domainlist.h"
#include "graphview.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "numberfield.h"
#include "panelsplitter.h"
#include "periodbox.h"
#include "savenamechooser.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace viewer;

// The window's child of that type and name; a missing one ends the test
// run with the name, rather than with a null pointer further on.
template <typename T>
T *windowPart(const QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    return found;
}

struct WindowParts
{
    explicit WindowParts(const MainWindow *window)
        : leftPanel(windowPart<QFrame>(window, "leftPanel")),
          domainListHeader(windowPart<QFrame>(window, "domainListHeader")),
          domainList(windowPart<DomainList>(window, "domainList")),
          optionsPanel(windowPart<QFrame>(window, "optionsPanel")),
          widthField(windowPart<NumberField>(window, "widthField")),
          heightField(windowPart<NumberField>(window, "heightField")),
          countField(windowPart<NumberField>(window, "countField")),
          periodBox(windowPart<PeriodBox>(window, "periodBox")),
          getButton(windowPart<QPushButton>(window, "getButton")),
          splitter(windowPart<PanelSplitter>(window, "panelSplitter")),
          graphArea(windowPart<QScrollArea>(window, "graphArea")),
          graphCaption(windowPart<QLabel>(window, "graphCaption")),
          graphView(windowPart<GraphView>(window, "graphView")),
          statusBar(windowPart<ControlStatusBar>(window, "statusBar")),
          makerLink(windowPart<LinkLabel>(window, "makerLink")),
          saveNameChooser(windowPart<SaveNameChooser>(window, "saveNameChooser")),
          fileMenu(windowPart<QMenu>(window, "fileMenu")),
          saveGraphAs(windowPart<QAction>(window, "saveGraphAsAction")),
          exit(windowPart<QAction>(window, "exitAction")), about(windowPart<QAction>(window, "aboutAction"))
    {}

    QFrame *leftPanel;
    QFrame *domainListHeader;
    DomainList *domainList;
    QFrame *optionsPanel;
    NumberField *widthField;
    NumberField *heightField;
    NumberField *countField;
    PeriodBox *periodBox;
    QPushButton *getButton;
    PanelSplitter *splitter;
    QScrollArea *graphArea;
    QLabel *graphCaption;
    GraphView *graphView;
    ControlStatusBar *statusBar;
    LinkLabel *makerLink;
    SaveNameChooser *saveNameChooser;
    QMenu *fileMenu;
    QAction *saveGraphAs;
    QAction *exit;
    QAction *about;
};

// Presses "Get..." and lets the window work until the fetch has ended and
// whatever box it opened has been answered; false if it never ends.
inline bool pressGetAndWait(const MainWindow *window, QPushButton *getButton)
{
    getButton->click();
    return QTest::qWaitFor([window] { return !window->isFetching(); }, 60000);
}

// Runs the program's real message loop and closes the window from inside it,
// by "File, Exit" or by a close request (what the close box, the system menu
// and Alt+F4 ask); the loop's exit status, or 99 if it did not end within
// 20 s.
inline int runUntilClosed(MainWindow *window, bool viaExit)
{
    QTimer::singleShot(0, window, [window, viaExit] {
        if (viaExit)
            windowPart<QAction>(window, "exitAction")->trigger();
        else
            window->windowHandle()->close();
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    stuck.start(20000);
    const int status = QApplication::exec();
    stuck.stop();
    return status;
}
