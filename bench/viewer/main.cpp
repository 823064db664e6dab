// sitegauge-bench-viewer decode [RUNS]    PNG decode time, ours against Qt's
// sitegauge-bench-viewer startup [RUNS]   first painted window, viewer against bare Qt
// (startup-child KIND [WxH] is the child process the start-up bench times.)

#include "decodebench.h"
#include "startupbench.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>


int main(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], "startup-child") == 0) {
        int width = 0;
        int height = 0;
        if (argc >= 4)
            std::sscanf(argv[3], "%dx%d", &width, &height);
        return runStartupChild(argc, argv, QString::fromLocal8Bit(argv[2]), QSize(width, height));
    }

    const int runs = argc >= 3 ? std::atoi(argv[2]) : 0;
    try {
        if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) {
            QGuiApplication application(argc, argv);
            return runDecodeBench(runs > 0 ? runs : 15);
        }
        if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
            QCoreApplication application(argc, argv);
            return runStartupBench(QCoreApplication::applicationFilePath(), runs > 0 ? runs : 15);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s decode [RUNS] | startup [RUNS]\n", argv[0]);
    return 64;
}
