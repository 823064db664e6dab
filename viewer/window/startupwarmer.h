#pragma once

#include <atomic>
#include <thread>

namespace viewer {

// Prepares, on a thread of its own, what the main window's first text needs,
// while the main thread connects to the display and builds the widgets:
// the system's font configuration first (it needs no application), then,
// once the application exists, Qt's font database (shared between threads)
// and the window's font families. The main thread
// waits for whatever it reaches before the warmer is done with it, so the
// window is the same either way; only the wait is shorter. Where fonts come
// from fontconfig (not on Windows, whose font machinery keeps per-process
// drawing state) there is a thread; elsewhere the warmer does nothing.
class StartupWarmer
{
public:
    StartupWarmer(); // before the application object
    ~StartupWarmer();
    StartupWarmer(const StartupWarmer &) = delete;
    StartupWarmer &operator=(const StartupWarmer &) = delete;

    // Call once the application object exists.
    void applicationStarted();
    // Waits for the thread; call before the application object goes.
    void finish();

private:
    enum class Stage { Waiting, ApplicationUp, Abandoned };

    void run();

    std::atomic<Stage> m_stage{Stage::Waiting};
    std::thread m_thread;
};

} // namespace viewer
