/*
 * Declares the main window, its public control pointers, its command slots, its private builders
 * and the flags that tie the Get command to closing. The constructor sets each control pointer,
 * and none is set again afterwards. m_fetching and m_closeRequested make a close during a fetch
 * wait until the fetch ends.
 */
#pragma once

// The main window: the domain list and options on the left, the graph on the
// right, the link to the maker's page in the status bar.

#include "viewersettings.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class TAdvStatusBar;
class TComboBox;
class TImage;
class TLinkLabel;
class TMemo;
class TPNGObject;
class TSaveDialog;
class TSpinEdit;
class TSplitter;
struct RequestInputs;

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // The settings default to ViewerSettings::fromBuild(). They are copied into m_settings and
    // read for the service host, the program folder and the home page.
    explicit TForm1(const ViewerSettings &settings = ViewerSettings::fromBuild(), QWidget *parent = nullptr);
    ~TForm1() override;

    // The request as the window's controls hold it right now.
    RequestInputs readRequestInputs() const;
    // Where each fetch writes the downloaded graph before it is loaded.
    QString temporaryGraphPath() const;
    bool isFetching() const { return m_fetching; }
    // The window keeps ownership; the returned object exists from construction until FormDestroy.
    const TPNGObject *graphPng() const { return GraphPng.get(); }

    // Controls, for the commands and for tests.
    TAdvStatusBar *AdvStatusBar1 = nullptr;
    QFrame *Panel1 = nullptr;
    TSplitter *Splitter1 = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QLabel *Label3 = nullptr;
    TImage *Image1 = nullptr;
    QFrame *CoolBar1 = nullptr;
    QLabel *Label2 = nullptr;
    TMemo *mmDomen = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QFrame *Bevel1 = nullptr;
    QFrame *Bevel2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    TSpinEdit *sedWidth = nullptr;
    TSpinEdit *sedHeight = nullptr;
    QLabel *Label6 = nullptr;
    TSpinEdit *sedCount = nullptr;
    TComboBox *cbMonth = nullptr;
    QPushButton *bGet = nullptr;
    TLinkLabel *Label7 = nullptr;
    TSaveDialog *SaveDialog = nullptr;

    QMenu *File1 = nullptr;
    QAction *Savegraphas1 = nullptr;
    QAction *Exit1 = nullptr;
    QAction *About1 = nullptr;

public slots:
    void bGetClick();
    void Savegraphas1Click();
    void Exit1Click();
    void About1Click();
    void Label7Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    // A member wrapper around the global function of the same name.
    bool DownloadFile(const QString &address, const QString &destinationPath);
    void fetchGraph();
    void openMakerHomePage();
    static void showNotConnected();

    void createMenu();
    QWidget *createLeftPanel();
    QWidget *createOptionsPanel();
    QWidget *createGraphArea();
    void createStatusBar();
    void setTabOrders();
    void fitLabelsToCaptions();

    ViewerSettings m_settings;
    std::unique_ptr<TPNGObject> GraphPng;
    // Held true by FetchInProgress for the length of a fetch.
    bool m_fetching = false;
    // Set when a close arrives during a fetch; bGetClick closes the window once the fetch returns.
    bool m_closeRequested = false;
    // Makes showEvent centre the window only once.
    bool m_centred = false;
};
