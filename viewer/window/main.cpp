/*
 * Builds the main window in code and runs its commands. The constructor creates the menu, the
 * status bar, a fixed-width left panel, a splitter and a stretching graph area, and only then sets
 * the tab order and the caption widths. A click on Get runs the fetch inside runGuarded. There a
 * FetchInProgress guard sets m_fetching and blocks input, and the graph is downloaded to the
 * temporary file, loaded into GraphPng, shown and deleted. A close that arrives meanwhile is held
 * in m_closeRequested and carried out once the click handler returns.
 */
#include "main.h"

#include "AdvStatusBar.h"
#include "applicationtitle.h"
#include "combobox.h"
#include "downloadfile.h"
#include "errordisplay.h"
#include "graphsaver.h"
#include "image.h"
#include "linklabel.h"
#include "memo.h"
#include "pngimage.h"
#include "requestaddress.h"
#include "savedialog.h"
#include "shellopen.h"
#include "spinedit.h"
#include "splitter.h"
#include "userinputblocker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace {

// Four large portals and search sites, in the "site.com" form the list asks for.
const QStringList DefaultDomains = {
    QStringLiteral("google.com"),
    QStringLiteral("yahoo.com"),
    QStringLiteral("msn.com"),
    QStringLiteral("baidu.com"),
};

// The button shows WaitCaption for the length of a fetch and GetCaption otherwise.
const QString GetCaption = QStringLiteral("Get...");
const QString WaitCaption = QStringLiteral("Please, wait...");

// Set in pixels, not points, so the height does not follow the screen's dots-per-inch setting.
QFont windowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}

// Used for the status bar's link caption, which createStatusBar also colours blue.
QFont linkFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setBold(true);
    font.setUnderline(true);
    return font;
}

// Labels start with zero width and a 13-pixel height, so nothing of the caption shows until
// fitLabelsToCaptions gives each label the width of its text.
QLabel *createLabel(const QString &caption, const QString &name, QPoint topLeft, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(QRect(topLeft, QSize(0, 13)));
    return label;
}

// The two lines in the options panel flank the "Options" caption: they span 4 to 24 and 66 to 145,
// around text that starts at x 26.
QFrame *createBevelLine(const QString &name, const QRect &geometry, QWidget *parent)
{
    auto *bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(geometry);
    return bevel;
}

TSpinEdit *createSpinEdit(const QString &name, const QRect &geometry, int minimum, int maximum, int value,
                          QWidget *parent)
{
    auto *edit = new TSpinEdit(parent);
    edit->setObjectName(name);
    edit->setRange(minimum, maximum);
    edit->setValue(value);
    edit->setGeometry(geometry);
    return edit;
}

// Marks the window busy for the length of one fetch: it takes no input but
// keeps painting, and the button's caption comes back however the fetch ends.
class FetchInProgress
{
public:
    // The flag is set first; bGetClick reads it to ignore a second click, and closeEvent reads it
    // to defer a close.
    FetchInProgress(bool &flag, QPushButton *button)
        : m_flag(flag), m_button(button)
    {
        m_flag = true;
        m_button->setText(WaitCaption);
        m_blocker.emplace();
    }
    ~FetchInProgress()
    {
        m_blocker.reset(); // drains held-back input while still busy
        m_button->setText(GetCaption);
        // The flag falls last, so a click or close drained from held-back input still meets a busy
        // window: bGetClick ignores the click and closeEvent defers the close.
        m_flag = false;
    }
    // A copy's destructor would restore the caption and clear the flag while the first guard still
    // runs.
    FetchInProgress(const FetchInProgress &) = delete;
    FetchInProgress &operator=(const FetchInProgress &) = delete;

private:
    // Refers to the window's m_fetching, so the guard must not outlive the window.
    bool &m_flag;
    QPushButton *m_button;
    // Optional so the destructor can end the blocking before the caption and flag are restored;
    // member destruction alone would end it only after them.
    std::optional<UserInputBlocker> m_blocker;
};

} // namespace

// The tab order and caption widths need every control to exist, so they come after all creation;
// FormCreate makes the picture holder last.
TForm1::TForm1(const ViewerSettings &settings, QWidget *parent)
    : QMainWindow(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Sitegauge Viewer"));
    setFont(windowFont());

    createMenu();
    createStatusBar();

    // One row with no margins or gaps holds the left panel, the splitter and the graph area. Only
    // the graph area has stretch 1, so extra window width goes to it while the left panel is fixed
    // at 161 pixels.
    auto *client = new QWidget(this);
    auto *row = new QHBoxLayout(client);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *left = createLeftPanel();
    row->addWidget(left);
    Splitter1 = new TSplitter(left, client);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setMinSize(30);
    row->addWidget(Splitter1);
    row->addWidget(createGraphArea(), 1);
    setCentralWidget(client);

    SaveDialog = new TSaveDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));

    setTabOrders();
    fitLabelsToCaptions();
    // The height adds the menu bar's hinted height to 520: with a 20-pixel hint the window is
    // asked for 855 by 540.
    resize(855, 520 + menuBar()->sizeHint().height());

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

// graphPng() returns this object from here until FormDestroy releases it in the destructor.
void TForm1::FormCreate()
{
    GraphPng = std::make_unique<TPNGObject>();
}

void TForm1::FormDestroy()
{
    GraphPng.reset();
}

void TForm1::createMenu()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    File1 = bar->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    // Exit goes through close() and so through closeEvent's busy check.
    Savegraphas1 = File1->addAction(QStringLiteral("Save graph as..."), this, &TForm1::Savegraphas1Click);
    Savegraphas1->setObjectName(QStringLiteral("Savegraphas1"));
    Exit1 = File1->addAction(QStringLiteral("Exit"), this, &TForm1::Exit1Click);
    Exit1->setObjectName(QStringLiteral("Exit1"));
    About1 = bar->addAction(QStringLiteral("About"), this, &TForm1::About1Click);
    About1->setObjectName(QStringLiteral("About1"));
}

QWidget *TForm1::createLeftPanel()
{
    // No parent yet: the row layout in the constructor takes the panel when it is added.
    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setFixedWidth(161);

    CoolBar1 = new QFrame(Panel1);
    CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    CoolBar1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    CoolBar1->setFixedHeight(25);
    Label2 = createLabel(QStringLiteral("The list of domains (site.com)"), QStringLiteral("Label2"),
                         QPoint(4, 3), CoolBar1);

    mmDomen = new TMemo(Panel1);
    mmDomen->setObjectName(QStringLiteral("mmDomen"));
    mmDomen->setLines(DefaultDomains);

    auto *column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(CoolBar1);
    // With stretch 1, the domain list takes all the height left between the 25-pixel header and
    // the 163-pixel options panel.
    column->addWidget(mmDomen, 1);
    column->addWidget(createOptionsPanel());
    return Panel1;
}

QWidget *TForm1::createOptionsPanel()
{
    Panel2 = new QFrame;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::NoFrame);
    Panel2->setFixedHeight(163);

    Label1 = createLabel(QStringLiteral("Options"), QStringLiteral("Label1"), QPoint(26, 11), Panel2);
    Bevel1 = createBevelLine(QStringLiteral("Bevel1"), QRect(4, 17, 20, 2), Panel2);
    Bevel2 = createBevelLine(QStringLiteral("Bevel2"), QRect(66, 17, 79, 2), Panel2);
    Label4 = createLabel(QStringLiteral("Width graph"), QStringLiteral("Label4"), QPoint(8, 32), Panel2);
    Label5 = createLabel(QStringLiteral("Height graph"), QStringLiteral("Label5"), QPoint(80, 32), Panel2);
    // Width and height accept 1 to 999999 and start at 640 by 480; the count accepts 1 to 99999
    // and starts at 10.
    sedWidth = createSpinEdit(QStringLiteral("sedWidth"), QRect(8, 48, 57, 22), 1, 999999, 640, Panel2);
    sedHeight = createSpinEdit(QStringLiteral("sedHeight"), QRect(80, 48, 57, 22), 1, 999999, 480, Panel2);
    Label6 = createLabel(QStringLiteral("Count"), QStringLiteral("Label6"), QPoint(8, 80), Panel2);
    sedCount = createSpinEdit(QStringLiteral("sedCount"), QRect(8, 96, 57, 22), 1, 99999, 10, Panel2);

    cbMonth = new TComboBox(Panel2);
    cbMonth->setObjectName(QStringLiteral("cbMonth"));
    // The item index goes into the request as periodIndex: 0 for Months, 1 for Years.
    cbMonth->addItems({QStringLiteral("Months"), QStringLiteral("Years")});
    cbMonth->setCurrentIndex(0);
    cbMonth->setGeometry(72, 96, 65, 21);

    bGet = new QPushButton(GetCaption, Panel2);
    bGet->setObjectName(QStringLiteral("bGet"));
    QFont bold = windowFont();
    bold.setBold(true);
    bGet->setFont(bold);
    bGet->setGeometry(8, 128, 137, 25);
    connect(bGet, &QPushButton::clicked, this, &TForm1::bGetClick);
    return Panel2;
}

QWidget *TForm1::createGraphArea()
{
    ScrollBox1 = new QScrollArea;
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    // With no focus on the scroll area, tabbing stays among the left panel's controls.
    ScrollBox1->setFocusPolicy(Qt::NoFocus);
    // The inner widget follows the viewport's size, and the image fills it through the layout
    // below.
    ScrollBox1->setWidgetResizable(true);

    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("GraphArea"));
    // Created first so that the picture is drawn over it.
    Label3 = createLabel(QStringLiteral("Sitegauge Viewer"), QStringLiteral("Label3"), QPoint(8, 8), area);
    Image1 = new TImage(area);
    Image1->setObjectName(QStringLiteral("Image1"));
    auto *fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(Image1);
    ScrollBox1->setWidget(area);
    return ScrollBox1;
}

void TForm1::createStatusBar()
{
    AdvStatusBar1 = new TAdvStatusBar(this);
    AdvStatusBar1->setObjectName(QStringLiteral("AdvStatusBar1"));
    AdvStatusBar1->setFixedHeight(27);
    setStatusBar(AdvStatusBar1);

    // The link sits at fixed coordinates in the status bar and is left out of the caption fitting;
    // its 180-pixel width is set here.
    Label7 = new TLinkLabel(AdvStatusBar1);
    Label7->setObjectName(QStringLiteral("Label7"));
    // The caption is derived from the configured home page address, and a click opens that same
    // address.
    Label7->setText(linkCaptionFromAddress(m_settings.makerHomePage));
    Label7->setFont(linkFont());
    QPalette palette = Label7->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    Label7->setPalette(palette);
    Label7->setCursor(Qt::PointingHandCursor);
    Label7->setGeometry(8, 8, 180, 13);
    connect(Label7, &TLinkLabel::clicked, this, &TForm1::Label7Click);
}

// Labels take the width of their caption in the font they end up with, as
// the layout's own did with the font it was drawn with: only where they start
// and their height are fixed.
void TForm1::fitLabelsToCaptions()
{
    // Only these six labels are fitted. Each keeps its position and 13-pixel height and is widened
    // from 0 to its size hint.
    for (QLabel *label : {Label1, Label2, Label3, Label4, Label5, Label6})
        label->resize(label->sizeHint().width(), label->height());
}

void TForm1::setTabOrders()
{
    // The Get button comes right after the domain list, before the option fields.
    setTabOrder(mmDomen, bGet);
    setTabOrder(bGet, sedWidth);
    setTabOrder(sedWidth, sedHeight);
    setTabOrder(sedHeight, sedCount);
    setTabOrder(sedCount, cbMonth);
}

RequestInputs TForm1::readRequestInputs() const
{
    RequestInputs inputs;
    inputs.host = m_settings.graphServiceHost;
    inputs.domainLines = mmDomen->linesAsShown();
    inputs.width = sedWidth->value();
    inputs.height = sedHeight->value();
    inputs.count = sedCount->value();
    inputs.periodIndex = cbMonth->currentIndex();
    return inputs;
}

QString TForm1::temporaryGraphPath() const
{
    // Every fetch reuses one fixed name in the program folder: with the folder /opt/viewer the
    // path is /opt/viewer/temp.png.
    return QDir(m_settings.programFolder).filePath(QStringLiteral("temp.png"));
}

void TForm1::bGetClick()
{
    // A click that arrives while a fetch is still running, such as one drained from held-back
    // input, is ignored.
    if (m_fetching)
        return;
    runGuarded(this, [this] { fetchGraph(); });
    // This runs only after runGuarded returns, so the fetch and its guard have fully ended before
    // the window closes.
    if (m_closeRequested)
        close();
}

void TForm1::fetchGraph()
{
    // Declared outside the block so that the not-connected box appears after busy's destructor has
    // restored the caption and unblocked input.
    bool connected = false;
    {
        FetchInProgress busy(m_fetching, bGet);
        const QString address = composeRequestAddress(readRequestInputs());
        const QString path = temporaryGraphPath();
        // A false result skips loading and leads to the not-connected box.
        connected = DownloadFile(address, path);
        if (connected) {
            // If loading or showing throws, the removal below is skipped; busy still restores the
            // window as the exception leaves the block.
            GraphPng->LoadFromFile(path);
            Image1->setPicture(GraphPng->toBitmap());
            QFile::remove(path);
        }
    }
    if (!connected)
        showNotConnected();
}

bool TForm1::DownloadFile(const QString &address, const QString &destinationPath)
{
    // The :: qualifier is needed because the member of the same name hides the global function
    // inside the class.
    return ::DownloadFile(address, destinationPath);
}

void TForm1::showNotConnected()
{
    // No owner: the box stands centred on the screen.
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), QStringLiteral("Not connected"), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("NotConnected"));
    box.exec();
}

void TForm1::Savegraphas1Click()
{
    runGuarded(this, [this] {
        // Nothing is saved before the first graph arrives, and a cancelled dialog also ends the
        // command quietly.
        if (!Image1->hasPicture())
            return;
        if (!SaveDialog->execute(this))
            return;
        // Any exception from the write reaches the error display through runGuarded.
        saveBitmapAsBmp(Image1->picture(), SaveDialog->fileName());
    });
}

void TForm1::Exit1Click()
{
    close();
}

void TForm1::About1Click()
{
    runGuarded(this, [this] { openMakerHomePage(); });
}

void TForm1::Label7Click()
{
    // The same action as the About menu item.
    runGuarded(this, [this] { openMakerHomePage(); });
}

void TForm1::openMakerHomePage()
{
    // Opens the configured home page with the "open" verb and asks for a maximized window.
    shellOpen({QStringLiteral("open"), m_settings.makerHomePage, ShowState::Maximized});
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A close asked for while a graph downloads is carried out when it ends.
    if (m_fetching) {
        // Ignoring the event keeps the window open; bGetClick sees the flag and calls close()
        // again once its fetch returns.
        m_closeRequested = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Centring happens on the first show only, so a later show keeps the window wherever it was
    // moved.
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *desktop = screen()) {
        // The frame geometry includes the title bar and borders, so the whole window is centred on
        // the screen's available area.
        QRect frame = frameGeometry();
        frame.moveCenter(desktop->availableGeometry().center());
        move(frame.topLeft());
    }
}
