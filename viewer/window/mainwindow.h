#pragma once

// The main window: the domain list and options on the left, the graph on the
// right, the link to the maker's page in the status bar.

#include "viewersettings.h"

#include <QList>
#include <QMainWindow>

#include <memory>

class QLabel;
class QPushButton;

namespace viewer {

class ControlStatusBar;
class DomainList;
class GraphFetch;
class GraphView;
class LinkLabel;
class NumberField;
class PeriodBox;
class PngImage;
class SaveNameChooser;
class UserInputBlocker;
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
    // Where this fetch writes the answer: beside the program when its folder
    // can be written, else in the user's cache folder.
    QString temporaryGraphPath() const;
    bool isFetching() const { return m_fetch != nullptr; }
    // The decoder holding the graph last fetched.
    const PngImage &graphPng() const { return *m_graphPng; }

public slots:
    // "Get...": asks the graph service for the graph and shows it. Returns at
    // once; the window paints on, takes no input and reads "Please, wait..."
    // until the graph is shown or the failure reported. A second call while
    // one is under way is ignored.
    void fetchGraph();
    // "File, Save graph as...": writes the shown graph as a BMP file.
    void saveGraphAs();
    // The status-bar link and "About".
    void openMakerHomePage();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onFetchFinished();
    // The window is no longer busy; hands back the fetch that made it so.
    std::unique_ptr<GraphFetch> endFetch();
    static QString getButtonCaption();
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
    SaveNameChooser *m_saveNameChooser = nullptr;
    // Captions whose width follows their text in the font they end up with.
    QList<QLabel *> m_captions;

    // Destroyed with the window: a transfer still under way is aborted and
    // its connection closed.
    std::unique_ptr<GraphFetch> m_fetch;
    std::unique_ptr<UserInputBlocker> m_inputBlocker;
    bool m_centred = false;
};

} // namespace viewer
