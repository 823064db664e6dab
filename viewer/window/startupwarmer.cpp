#include "startupwarmer.h"

#include "errordisplay.h"
#include "windowfonts.h"

#include <QtDebug>

#ifdef SITEGAUGE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace viewer {

StartupWarmer::StartupWarmer()
{
#ifdef SITEGAUGE_HAVE_FONTCONFIG
    m_thread = std::thread([this] { run(); });
#endif
}

StartupWarmer::~StartupWarmer()
{
    finish();
}

void StartupWarmer::applicationStarted()
{
    Stage waiting = Stage::Waiting;
    if (m_stage.compare_exchange_strong(waiting, Stage::ApplicationUp))
        m_stage.notify_all();
}

void StartupWarmer::finish()
{
    Stage waiting = Stage::Waiting;
    if (m_stage.compare_exchange_strong(waiting, Stage::Abandoned))
        m_stage.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StartupWarmer::run()
{
    try {
#ifdef SITEGAUGE_HAVE_FONTCONFIG
        // Reading the configuration and its caches is most of the first
        // font's cost; it needs nothing from Qt.
        FcInit();
#endif
        m_stage.wait(Stage::Waiting);
        if (m_stage.load() != Stage::ApplicationUp)
            return;
        // Fills Qt's font database and picks the window's families. Not a
        // font's engine: engines belong to the thread that loads them, and
        // the main thread would wait for these ones without using them.
        static_cast<void>(windowFont());
        static_cast<void>(linkFont());
    } catch (...) {
        // Nothing may leave a thread's function, and nothing is lost: the
        // main thread loads what it needs itself.
        qWarning("preparing the window's fonts failed: %s", qPrintable(currentExceptionMessage()));
    }
}

} // namespace viewer
