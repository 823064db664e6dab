#include "mainwindow.h"

#include "applicationtitle.h"
#include "bmpwriter.h"
#include "captionfit.h"
#include "controlstatusbar.h"
#include "domainlist.h"
#include "errordisplay.h"
#include "graphfetch.h"
#include "graphview.h"
#include "linklabel.h"
#include "numberfield.h"
#include "panelsplitter.h"
#include "periodbox.h"
#include "pngimage.h"
#include "requestaddress.h"
#include "savenamechooser.h"
#include "shellopen.h"
#include "temporarygraphfile.h"
#include "userinputblocker.h"
#include "windowfonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Four large portals and search sites, in the "site.com" form the list asks for.
const QStringList kDefaultDomains = {
    QStringLiteral("google.com"),
    QStringLiteral("yahoo.com"),
    QStringLiteral("msn.com"),
    QStringLiteral("baidu.com"),
};

QFrame *createBevelLine(const QString &name, const QRect &geometry, QWidget *parent)
{
    auto *bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(geometry);
    return bevel;
}

NumberField *createNumberField(const QString &name, const QRect &geometry, int minimum, int maximum, int value,
                               QWidget *parent)
{
    auto *field = new NumberField(parent);
    field->setObjectName(name);
    field->setRange(minimum, maximum);
    field->setValue(value);
    field->setGeometry(geometry);
    return field;
}

} // namespace

MainWindow::MainWindow(const ViewerSettings &settings, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_graphPng(std::make_unique<PngImage>())
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(tr("Sitegauge Viewer"));
    setFont(windowFont());

    createMenu();
    createStatusBar();

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    auto *row = new QHBoxLayout(client);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *left = createLeftPanel();
    row->addWidget(left);
    auto *splitter = new PanelSplitter(left, client);
    splitter->setObjectName(QStringLiteral("panelSplitter"));
    splitter->setMinSize(30);
    row->addWidget(splitter);
    row->addWidget(createGraphArea(), 1);
    setCentralWidget(client);

    m_saveNameChooser = new SaveNameChooser(this);
    m_saveNameChooser->setObjectName(QStringLiteral("saveNameChooser"));
    // A graph saved under the temporary file's name would be destroyed by
    // the next fetch.
    m_saveNameChooser->setRefusedName(
        [folder = m_settings.programFolder](const QString &path) { return isTemporaryGraphName(path, folder); });

    setTabOrders();
    // No size limits: the window may be made as small as the frame allows,
    // its controls then cut off, and no change of a panel's width makes it
    // grow.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    resize(855, 520 + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default; // a fetch still under way is aborted

void MainWindow::createMenu()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    QMenu *file = bar->addMenu(tr("File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(tr("Save graph as..."), this, &MainWindow::saveGraphAs)
        ->setObjectName(QStringLiteral("saveGraphAsAction"));
    file->addAction(tr("Exit"), this, &MainWindow::close)->setObjectName(QStringLiteral("exitAction"));
    bar->addAction(tr("About"), this, &MainWindow::openMakerHomePage)->setObjectName(QStringLiteral("aboutAction"));

    // F10 goes to the menu bar, wherever the focus is, as in the platform's
    // other windows; the menus' own items have no keys.
    auto *toMenuBar = new QAction(this);
    toMenuBar->setObjectName(QStringLiteral("menuBarKey"));
    toMenuBar->setShortcut(Qt::Key_F10);
    toMenuBar->setShortcutContext(Qt::WindowShortcut);
    connect(toMenuBar, &QAction::triggered, this, [bar, file] { bar->setActiveAction(file->menuAction()); });
    addAction(toMenuBar);
}

QWidget *MainWindow::createLeftPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("leftPanel"));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setFixedWidth(161);

    auto *header = new QFrame(panel);
    header->setObjectName(QStringLiteral("domainListHeader"));
    header->setFrameStyle(QFrame::Panel | QFrame::Raised);
    header->setFixedHeight(25);
    createCaption(tr("The list of domains (site.com)"), QStringLiteral("domainListCaption"), QPoint(4, 3), header);

    m_domainList = new DomainList(panel);
    m_domainList->setObjectName(QStringLiteral("domainList"));
    m_domainList->setLines(kDefaultDomains);

    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_domainList, 1);
    column->addWidget(createOptionsPanel());
    return panel;
}

QWidget *MainWindow::createOptionsPanel()
{
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("optionsPanel"));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setFixedHeight(163);

    createCaption(tr("Options"), QStringLiteral("optionsCaption"), QPoint(26, 11), panel);
    createBevelLine(QStringLiteral("optionsRuleLeft"), QRect(4, 17, 20, 2), panel);
    createBevelLine(QStringLiteral("optionsRuleRight"), QRect(66, 17, 79, 2), panel);
    createCaption(tr("Width graph"), QStringLiteral("widthCaption"), QPoint(8, 32), panel);
    createCaption(tr("Height graph"), QStringLiteral("heightCaption"), QPoint(80, 32), panel);
    m_widthField = createNumberField(QStringLiteral("widthField"), QRect(8, 48, 57, 22), 1, 999999, 640, panel);
    m_heightField = createNumberField(QStringLiteral("heightField"), QRect(80, 48, 57, 22), 1, 999999, 480, panel);
    createCaption(tr("Count"), QStringLiteral("countCaption"), QPoint(8, 80), panel);
    m_countField = createNumberField(QStringLiteral("countField"), QRect(8, 96, 57, 22), 1, 99999, 10, panel);

    m_periodBox = new PeriodBox(panel);
    m_periodBox->setObjectName(QStringLiteral("periodBox"));
    m_periodBox->addItems({tr("Months"), tr("Years")});
    m_periodBox->setCurrentIndex(0);
    m_periodBox->setGeometry(72, 96, 65, 21);

    m_getButton = new QPushButton(getButtonCaption(), panel);
    m_getButton->setObjectName(QStringLiteral("getButton"));
    QFont bold = windowFont();
    bold.setBold(true);
    m_getButton->setFont(bold);
    m_getButton->setGeometry(8, 128, 137, 25);
    // Enter presses the focused button as Space does.
    m_getButton->setAutoDefault(true);
    connect(m_getButton, &QPushButton::clicked, this, &MainWindow::fetchGraph);
    return panel;
}

QWidget *MainWindow::createGraphArea()
{
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("graphArea"));
    area->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);

    auto *canvas = new QWidget;
    canvas->setObjectName(QStringLiteral("graphCanvas"));
    // Created first so that the picture is drawn over it.
    createCaption(tr("Sitegauge Viewer"), QStringLiteral("graphCaption"), QPoint(8, 8), canvas);
    m_graphView = new GraphView(canvas);
    m_graphView->setObjectName(QStringLiteral("graphView"));
    auto *fill = new QVBoxLayout(canvas);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_graphView);
    area->setWidget(canvas);
    return area;
}

void MainWindow::createStatusBar()
{
    m_statusBar = new ControlStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setFixedHeight(27);
    setStatusBar(m_statusBar);

    m_makerLink = new LinkLabel(m_statusBar);
    m_makerLink->setObjectName(QStringLiteral("makerLink"));
    m_makerLink->setText(linkCaptionFromAddress(m_settings.makerHomePage));
    m_makerLink->setFont(linkFont());
    QPalette palette = m_makerLink->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    m_makerLink->setPalette(palette);
    m_makerLink->setGeometry(8, 8, 180, 13);
    connect(m_makerLink, &LinkLabel::clicked, this, &MainWindow::openMakerHomePage);
}

QLabel *MainWindow::createCaption(const QString &text, const QString &name, QPoint topLeft, QWidget *parent)
{
    auto *caption = new QLabel(text, parent);
    caption->setObjectName(name);
    caption->setTextFormat(Qt::PlainText);
    caption->setGeometry(QRect(topLeft, QSize(caption->sizeHint().width(), 13)));
    m_captions.append(caption);
    return caption;
}

// Captions take the width of their text in the font they end up with, as
// the layout's own did with the font it was drawn with: only where they start
// and their height are fixed. Run once the panels have their widths.
void MainWindow::fitCaptionsToText()
{
    for (QLabel *caption : std::as_const(m_captions))
        fitCaptionToRoom(caption);
}

void MainWindow::setTabOrders()
{
    setTabOrder(m_domainList, m_getButton);
    setTabOrder(m_getButton, m_widthField);
    setTabOrder(m_widthField, m_heightField);
    setTabOrder(m_heightField, m_countField);
    setTabOrder(m_countField, m_periodBox);
}

RequestInputs MainWindow::readRequestInputs() const
{
    RequestInputs inputs;
    inputs.host = m_settings.graphServiceHost;
    inputs.domainLines = m_domainList->linesAsShown();
    inputs.width = m_widthField->value();
    inputs.height = m_heightField->value();
    inputs.count = m_countField->value();
    inputs.periodIndex = m_periodBox->currentIndex();
    return inputs;
}

QString MainWindow::temporaryGraphPath() const
{
    return viewer::temporaryGraphPath(m_settings.programFolder);
}

void MainWindow::fetchGraph()
{
    if (m_fetch)
        return;
    m_getButton->setText(tr("Please, wait..."));
    m_inputBlocker = std::make_unique<UserInputBlocker>();
    m_fetch = std::make_unique<GraphFetch>(composeRequestAddress(readRequestInputs()), m_settings.programFolder);
    // Queued: the outcome is shown from the window's own turn of the event
    // loop, not from inside the network's or the decoder's signals.
    connect(m_fetch.get(), &GraphFetch::finished, this, &MainWindow::onFetchFinished, Qt::QueuedConnection);
    m_fetch->start();
}

void MainWindow::onFetchFinished()
{
    if (!m_fetch)
        return;
    const std::unique_ptr<GraphFetch> fetch = endFetch();
    switch (fetch->outcome()) {
    case GraphFetch::Outcome::Decoded:
        *m_graphPng = fetch->takePicture();
        m_graphView->setPicture(m_graphPng->toBitmap());
        break;
    case GraphFetch::Outcome::NotConnected:
        showNotConnected();
        break;
    case GraphFetch::Outcome::Failed:
        // The picture shown before stays; the error goes to the default
        // error display.
        if (const std::exception_ptr error = fetch->error())
            runGuarded(this, [error] { std::rethrow_exception(error); });
        break;
    default:
        break;
    }
}

// The window is no longer busy: input is taken again and the caption is back.
std::unique_ptr<GraphFetch> MainWindow::endFetch()
{
    m_inputBlocker.reset();
    m_getButton->setText(getButtonCaption());
    return std::move(m_fetch);
}

QString MainWindow::getButtonCaption()
{
    return tr("Get...");
}

void MainWindow::showNotConnected()
{
    // No owner: the box stands centred on the screen.
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), tr("Not connected"), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("notConnectedBox"));
    box.exec();
}

void MainWindow::saveGraphAs()
{
    runGuarded(this, [this] {
        if (!m_graphView->hasPicture())
            return;
        if (!m_saveNameChooser->execute(this))
            return;
        saveBitmapAsBmp(m_graphView->picture(), m_saveNameChooser->fileName());
    });
}

void MainWindow::openMakerHomePage()
{
    runGuarded(this, [this] { shellOpen({QStringLiteral("open"), m_settings.makerHomePage, ShowState::Maximized}); });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A close during a fetch ends it at once: the transfer or decoding is
    // dropped and the temporary file removed, and the window closes.
    if (m_fetch)
        endFetch(); // dropped here: its destructor aborts it
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    // The menu bar has its platform's height only now (on Windows a pixel
    // more than measured before the window existed): the client area below
    // it keeps its 855 x 520.
    resize(width(), 520 + menuBar()->height());
    fitCaptionsToText(); // the panels have their widths by now
    if (const QScreen *desktop = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(desktop->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace viewer
