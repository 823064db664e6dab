// Captions that fit: every caption of the window shows whole at its place,
// measured with QFontMetrics in the font it ends up with; a font too wide for
// the room is made smaller until the text fits.

#include "captionfit.h"
#include "windowparts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QtTest>

using namespace viewer;

namespace {

// Where a child may draw inside its parent: inside the parent's frame.
QRect innerRect(const QWidget *parent)
{
    const auto *frame = qobject_cast<const QFrame *>(parent);
    const int border = frame ? frame->frameWidth() : 0;
    return parent->rect().adjusted(border, border, -border, -border);
}

int textWidth(const QWidget *widget, const QString &text)
{
    return QFontMetrics(widget->font()).horizontalAdvance(text);
}

} // namespace

class TestCaptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captionFitsItsBox_data();
    void captionFitsItsBox();
    void buttonAndLinkCaptionsFit();
    void tooWideAFontIsScaledToFit();

private:
    std::unique_ptr<MainWindow> m_window;
};

void TestCaptions::init()
{
    m_window = std::make_unique<MainWindow>(
        ViewerSettings{QStringLiteral("127.0.0.1:1"), QStringLiteral("http://maker.test/home/"), QDir::tempPath()});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestCaptions::cleanup()
{
    m_window.reset();
}

void TestCaptions::captionFitsItsBox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("at"); // where the layout puts it in its parent

    QTest::newRow("domain list heading") << "domainListCaption" << QPoint(4, 3);
    QTest::newRow("Options") << "optionsCaption" << QPoint(26, 11);
    QTest::newRow("Width graph") << "widthCaption" << QPoint(8, 32);
    QTest::newRow("Height graph") << "heightCaption" << QPoint(80, 32);
    QTest::newRow("Count") << "countCaption" << QPoint(8, 80);
    QTest::newRow("graph area") << "graphCaption" << QPoint(8, 8);
}

void TestCaptions::captionFitsItsBox()
{
    QFETCH(QString, name);
    QFETCH(QPoint, at);

    const auto *caption = windowPart<QLabel>(m_window.get(), qPrintable(name));
    const QRect box = caption->geometry();
    QCOMPARE(box.topLeft(), at);
    QCOMPARE(box.height(), 13);
    // The whole text within the label...
    const int width = textWidth(caption, caption->text());
    QVERIFY2(width <= box.width(), qPrintable(QStringLiteral("%1 > %2").arg(width).arg(box.width())));
    // ...the label within its parent's frame...
    const QWidget *parent = caption->parentWidget();
    QVERIFY2(innerRect(parent).contains(box),
             qPrintable(QStringLiteral("%1 leaves %2").arg(box.right()).arg(innerRect(parent).right())));
    // ...and clear of the controls beside it (a picture laid over the graph
    // area's caption is meant to cover it).
    for (const QWidget *sibling : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling == caption || sibling->geometry().contains(box.topLeft()))
            continue;
        QVERIFY2(!sibling->geometry().intersects(box), qPrintable(sibling->objectName()));
    }
}

void TestCaptions::buttonAndLinkCaptionsFit()
{
    const auto *button = windowPart<QPushButton>(m_window.get(), "getButton");
    for (const QString &text : {QStringLiteral("Get..."), QStringLiteral("Please, wait...")})
        QVERIFY2(textWidth(button, text) + 8 <= button->width(), qPrintable(text));
    const auto *link = windowPart<LinkLabel>(m_window.get(), "makerLink");
    QVERIFY2(textWidth(link, link->text()) <= link->width(), qPrintable(link->text()));
}

void TestCaptions::tooWideAFontIsScaledToFit()
{
    if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans")))
        QSKIP("DejaVu Sans is not installed");
    // The domain list's heading strip in the system's wide default font, and
    // the options row with the rule beside its caption.
    QFrame strip;
    strip.setFrameStyle(QFrame::Panel | QFrame::Raised);
    strip.resize(161, 25);
    QFont wide(QStringLiteral("DejaVu Sans"));
    wide.setPixelSize(11);
    strip.setFont(wide);
    QLabel heading(QStringLiteral("The list of domains (site.com)"), &strip);
    heading.setGeometry(4, 3, heading.sizeHint().width(), 13);
    QFrame rule(&strip);
    rule.setGeometry(66, 40, 79, 2); // another row: no limit

    QFrame options;
    options.resize(161, 163);
    options.setFont(wide);
    QLabel caption(QStringLiteral("Options"), &options);
    caption.setGeometry(26, 11, caption.sizeHint().width(), 13);
    QFrame ruleBeside(&options);
    ruleBeside.setGeometry(66, 17, 79, 2);

    QVERIFY(textWidth(&heading, heading.text()) > innerRect(&strip).right() - 4); // cut as it stands
    QVERIFY(caption.geometry().intersects(ruleBeside.geometry()));
    for (QLabel *label : {&heading, &caption})
        fitCaptionToRoom(label);

    QVERIFY(QFontInfo(heading.font()).pixelSize() < 11);
    QVERIFY(textWidth(&heading, heading.text()) <= heading.width());
    QVERIFY(innerRect(&strip).contains(heading.geometry()));
    QVERIFY(textWidth(&caption, caption.text()) <= caption.width());
    QVERIFY(!caption.geometry().intersects(ruleBeside.geometry()));
    QCOMPARE(heading.y(), 3);
    QCOMPARE(caption.pos(), QPoint(26, 11));
}

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
