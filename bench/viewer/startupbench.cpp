#include "startupbench.h"

#include "applicationicon.h"
#include "benchfigures.h"
#include "mainwindow.h"
#include "startupwarmer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>

using namespace viewer;

namespace {

// Watches for the first paint of a top-level window. Painting and the flush
// to the screen run in one pass, so a zero timer set from inside the first
// paint fires once the picture has gone out.
class FirstPaintWatcher : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            m_seen = true;
            const QSize size = static_cast<QWidget *>(watched)->size();
            QTimer::singleShot(0, qApp, [size] {
                std::printf("painted %dx%d on %s\n", size.width(), size.height(),
                            qPrintable(QGuiApplication::platformName()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

struct ChildStart
{
    double milliseconds = -1; // -1: the child never reported a paint
    QString report;           // what it printed after "painted"
};

// One child run, from starting the process to its "painted" line.
ChildStart timeOneStart(const QString &program, const QStringList &arguments)
{
    ChildStart result;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    while (child.waitForReadyRead(30000) || child.canReadLine()) {
        if (!child.canReadLine())
            continue;
        const QByteArray line = child.readLine().trimmed();
        if (line.startsWith("painted")) {
            result.milliseconds = double(clock.nsecsElapsed()) / 1e6;
            result.report = QString::fromUtf8(line.mid(8));
            break;
        }
    }
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
    }
    return result;
}

} // namespace

int runStartupChild(int argc, char *argv[], const QString &kind, QSize size)
{
    // The viewer's child starts as the program does, its warmer included.
    std::optional<StartupWarmer> warmer;
    if (kind == QLatin1String("viewer"))
        warmer.emplace();
    QApplication application(argc, argv);
    if (warmer)
        warmer->applicationStarted();
    FirstPaintWatcher watcher;
    application.installEventFilter(&watcher);

    std::unique_ptr<QWidget> window;
    if (kind == QLatin1String("viewer")) {
        // As the program starts: its icon, then its main window.
        application.setWindowIcon(applicationIcon());
        window = std::make_unique<MainWindow>();
    } else {
        window = std::make_unique<QWidget>();
        window->resize(size);
    }
    window->show();
    const int status = application.exec();
    if (warmer)
        warmer->finish();
    return status;
}

int runStartupBench(const QString &program, int runs)
{
    // One start first, untimed: it tells the viewer's window size, which the
    // bare window takes, and warms the file cache for both.
    const ChildStart first = timeOneStart(program, {QStringLiteral("startup-child"), QStringLiteral("viewer")});
    if (first.milliseconds < 0) {
        printLine(QStringLiteral("the viewer window did not paint"));
        return 1;
    }
    const QString size = first.report.section(QLatin1Char(' '), 0, 0);

    Timings viewer;
    Timings bare;
    QString bareReport;
    for (int run = 0; run < runs; ++run) {
        const ChildStart viewerStart =
            timeOneStart(program, {QStringLiteral("startup-child"), QStringLiteral("viewer")});
        const ChildStart bareStart =
            timeOneStart(program, {QStringLiteral("startup-child"), QStringLiteral("bare"), size});
        if (viewerStart.milliseconds < 0 || bareStart.milliseconds < 0) {
            printLine(QStringLiteral("a window did not paint"));
            return 1;
        }
        viewer.milliseconds.append(viewerStart.milliseconds);
        bare.milliseconds.append(bareStart.milliseconds);
        bareReport = bareStart.report;
    }
    printLine(QStringLiteral("Start-up to the first painted window, %1 runs each").arg(runs));
    printLine(QStringLiteral("  viewer main window          %1  [%2]").arg(viewer.summary(), first.report));
    printLine(QStringLiteral("  bare Qt window              %1  [%2]").arg(bare.summary(), bareReport));
    printLine(QStringLiteral("  ratio of medians            %1 (viewer / bare)")
                  .arg(viewer.median() / bare.median(), 0, 'f', 2));
    return 0;
}
