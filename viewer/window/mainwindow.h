#pragma once

// The main window: the domain list and options on the left, the graph on the
// right, the link to the maker's page in the status bar.

#include "viewersettings.h"

#include <QList>
#include <QMainWindow>

#include <memory>

class ControlStatusBar;
class DomainList;
class GraphView;
class LinkLabel;
class NumberField;
class PeriodBox;
class PngImage;
class QLabel;
class QPushButton;
class SaveDialog;
struct RequestInputs;

// Tests reach the controls by their object names (setObjectName in the
// constructor); nothing else needs them from outside.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const ViewerSettings &settings = ViewerSettings::fromBuild(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // The request as the window's controls hold it right now.
    RequestInputs readRequestInputs() const;
    bool isFetching() const { return m_fetching; }
    // The decoder holding the graph last fetched.
    const PngImage &graphPng() const { return *m_graphPng; }

public slots:
    // "Get...": asks the graph service for the graph and shows it. A second
    // call while one is under way is ignored.
    void fetchGraph();
    // "File, Save graph as...": writes the shown graph as a BMP file.
    void saveGraphAs();
    // The status-bar link and "About".
    void openMakerHomePage();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString temporaryGraphPath() const;
    void downloadAndShowGraph();
    static void showNotConnected();

    void createMenu();
    QWidget *createLeftPanel();
    QWidget *createOptionsPanel();
    QWidget *createGraphArea();
    void createStatusBar();
    void setTabOrders();
    void fitCaptionsToText();
    QLabel *createCaption(const QString &text, const QString &name, QPoint topLeft, QWidget *parent);

    ViewerSettings m_settings;
    std::unique_ptr<PngImage> m_graphPng;

    DomainList *m_domainList = nullptr;
    NumberField *m_widthField = nullptr;
    NumberField *m_heightField = nullptr;
    NumberField *m_countField = nullptr;
    PeriodBox *m_periodBox = nullptr;
    QPushButton *m_getButton = nullptr;
    GraphView *m_graphView = nullptr;
    ControlStatusBar *m_statusBar = nullptr;
    LinkLabel *m_makerLink = nullptr;
    SaveDialog *m_saveDialog = nullptr;
    // Captions whose width follows their text in the font they end up with.
    QList<QLabel *> m_captions;

    bool m_fetching = false;
    bool m_closeRequested = false;
    bool m_centred = false;
};
