#include "ui/event_loop_wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs) {
    // Checked every 20 ms: often enough for a test driver, rare enough to leave the
    // measured program's own timing alone.
    constexpr int CheckEveryMs = 20;
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        RunEventLoopFor(CheckEveryMs);
    }
    return true;
}
