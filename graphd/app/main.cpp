// sitegauge-graphd: the graph service of Sitegauge and the commands that
// fill its store.

#include "importcommand.h"
#include "migratecommand.h"
#include "removecommand.h"
#include "samplecommand.h"
#include "servecommand.h"
#include "snapshotcommand.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The service has no use for a runtime folder; Qt's note that it lacks one
// would only clutter the request log.
void filterQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt's QStandardPaths notes are dropped. Every other message goes to stderr under the
    // program's name, labelled "warning" for QtWarningMsg and "message" for any other type,
    // critical and fatal included.
    if (message.startsWith(QLatin1String("QStandardPaths:")))
        return;
    std::fprintf(stderr, "sitegauge-graphd: Qt %s: %s\n", type == QtWarningMsg ? "warning" : "message",
                 message.toLocal8Bit().constData());
}

// The usage text is printed on stderr with exit status 2 when the command is missing or unknown,
// and on stdout with status 0 for help.
const char kUsage[] = "Usage: sitegauge-graphd COMMAND [OPTIONS]\n"
                      "\n"
                      "The graph service of Sitegauge: daily traffic-rank charts (PNG, SVG, PDF) and their data\n"
                      "(CSV, JSON).\n"
                      "\n"
                      "Commands:\n"
                      "  serve   answer graph requests over HTTP from a store\n"
                      "  sample  fill a store with made-up sample histories\n"
                      "  import  add daily \"rank,domain\" lists (plain, gzip, bzip2, xz or zip) to a store\n"
                      "  remove  take days out of a store again\n"
                      "  migrate convert an older store; bring stored names under the naming rule\n"
                      "  snapshot write a consistent one-file copy of a store, for replicas\n"
                      "\n"
                      "Run 'sitegauge-graphd COMMAND --help' for a command's options.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Without a command there is nothing to dispatch, and status 2 marks the usage error, as it
    // does for an unknown command below.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    // Each command gets only the words after its name; the program name and the command word are
    // not passed on.
    const std::vector<std::string> args(argv + 2, argv + argc);

    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Only serve builds a Qt application; the other commands run without one.
    if (command == "serve") {
        // Charts are drawn with QPainter, which wants a GUI application;
        // the service never shows a window.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The handler is installed before the application is built, so messages from setting up
        // the platform are filtered too.
        qInstallMessageHandler(filterQtMessages);
        // Qt sees only the program name, so the command and its options are never read as Qt
        // arguments. The application lives on the stack until runServeCommand returns, which keeps
        // it alive for the drawing the service does.
        int qtArgc = 1;
        QGuiApplication application(qtArgc, argv);
        return graphd::runServeCommand(args);
    }
    if (command == "sample")
        return graphd::runSampleCommand(args);
    if (command == "import")
        return graphd::runImportCommand(args);
    if (command == "remove")
        return graphd::runRemoveCommand(args);
    if (command == "migrate")
        return graphd::runMigrateCommand(args);
    if (command == "snapshot")
        return graphd::runSnapshotCommand(args);

    std::fprintf(stderr, "sitegauge-graphd: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}
