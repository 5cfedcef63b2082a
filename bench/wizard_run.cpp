// Drives the real wizard for bench/perf.sh: starts it as main() does, waits for the
// window to be painted, and then either sits idle for a while or runs one whole
// cycle against a device that is already serving on PORT (a kestoflash-sim of its
// own process, so that its work is not counted here): log window open and visible,
// "Dalej" twice, "&Tak" to the version question, until state 21.
//
//   wizard_run PORT [--t0-ns N] [--idle S [--windows K]] [--program]
//
// --t0-ns: CLOCK_REALTIME in ns taken just before this process was started; the
// time to the first painted window is counted from it (else from main()).
// --idle: CPU share over S seconds of rest in state 1 with the log window open;
// with --windows, K such spans one after the other, and the median of them (a
// stall of a busy virtual machine is charged to whatever thread was running).
// Prints key=value lines: shown_s, idle_cpu_pct, run_s, log_lines, cpu_s, maxrss_kb.
// WIZARD_RUN_LOG_PNG=FILE saves a picture of the log window after the run.

#include "core/clock.h"
#include "protocol/process_state.h"
#include "ui/application.h"
#include "ui/event_loop_wait.h"
#include "ui/log_window.h"
#include "ui/wizard_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double RealtimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long MaxRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}


// Notes the end of the window's first paint.
class TFirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_at < 0) {
            // The filter sees the event before the window paints; the zero timer
            // fires once the paint is done.
            m_at = 0;
            QTimer::singleShot(0, this, [this] { m_at = RealtimeSeconds(); });
        }
        return QObject::eventFilter(watched, event);
    }
    bool Seen() const { return m_at > 0; }
    double At() const { return m_at; }

private:
    double m_at = -1;
};

// Clicks "&Tak" as soon as the version question shows.
class TYesSayer final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                QTimer::singleShot(0, box, [box] {
                    for (QAbstractButton* button : box->buttons()) {
                        if (button->text() == QStringLiteral("&Tak")) {
                            button->click();
                        }
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

int Fail(const char* what) {
    std::fprintf(stderr, "wizard_run: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const double mainAt = RealtimeSeconds();
    QApplication app(argc, argv);
    if (argc < 2) {
        return Fail("usage: wizard_run PORT [--t0-ns N] [--idle S [--windows K]] [--program]");
    }
    const std::string port = argv[1];
    double startAt = mainAt;
    int idleSeconds = 0;
    int idleWindows = 1;
    bool program = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--t0-ns" && i + 1 < argc) {
            startAt = std::strtod(argv[++i], nullptr) * 1e-9;
        } else if (arg == "--idle" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else if (arg == "--windows" && i + 1 < argc) {
            idleWindows = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program") {
            program = true;
        } else {
            return Fail("unknown argument");
        }
    }

    int result = 0;
    {
        TKestoApp kesto(SystemClock());
        // The device's port is given; this machine's own ports play no part.
        kesto.SetPortLister([](std::vector<std::string>& ports) { ports.clear(); });
        if (!kesto.Start({QStringLiteral("kestoflash"), QString::fromStdString("C=" + port)})) {
            return Fail("the built-in image was refused");
        }
        TForm1& form = kesto.Form1();
        TStanProcesu& state = kesto.Program().State;
        const auto reached = [&](std::uint8_t s) { return form.LastState() == s && state.GetState() == s; };
        TFirstPaint firstPaint;
        form.installEventFilter(&firstPaint);
        form.show();
        if (!RunEventLoopUntil([&] { return firstPaint.Seen() && reached(psConnectCable); }, 10000)) {
            return Fail("the window did not show");
        }
        std::printf("shown_s=%.4f\n", firstPaint.At() - startAt);

        // The log window is open from here on, as a user watching the traffic has it.
        form.BitBtn1Click();
        if (idleSeconds > 0) {
            RunEventLoopFor(1000); // let start-up work settle
            std::vector<double> shares;
            for (int window = 0; window < idleWindows; ++window) {
                const double cpuBefore = CpuSeconds();
                QElapsedTimer wall;
                wall.start();
                RunEventLoopFor(idleSeconds * 1000);
                const double cpu = CpuSeconds() - cpuBefore;
                shares.push_back(100.0 * cpu / (static_cast<double>(wall.nsecsElapsed()) * 1e-9));
                std::printf("idle_window_cpu_pct=%.3f\n", shares.back());
            }
            std::sort(shares.begin(), shares.end());
            std::printf("idle_cpu_pct=%.3f\n", shares[shares.size() / 2]);
        }
        if (program) {
            TYesSayer yes;
            app.installEventFilter(&yes);
            QElapsedTimer run;
            run.start();
            form.BitDalej()->click(); // 2: the port, preselected
            bool ok = RunEventLoopUntil([&] { return reached(psChoosePort); }, 10000);
            if (ok) {
                form.BitDalej()->click(); // 3: port check, identification, question, programming
                ok = RunEventLoopUntil([&] { return reached(psFinishProgramming) || reached(psTimeout); }, 600000) &&
                     reached(psFinishProgramming) && RunEventLoopUntil([&] { return !form.WorkerRunning(); }, 10000);
            }
            app.removeEventFilter(&yes);
            if (!ok) {
                result = Fail("the programming run did not end in state 21");
            } else {
                std::printf("run_s=%.4f\n", static_cast<double>(run.nsecsElapsed()) * 1e-9);
                kesto.Form2().FlushPending();
                RunEventLoopFor(100); // the last batch painted
                std::printf("log_lines=%lld\n", static_cast<long long>(kesto.Form2().Lines().size()));
                if (const char* shot = std::getenv("WIZARD_RUN_LOG_PNG")) {
                    kesto.Form2().grab().save(QString::fromLocal8Bit(shot));
                }
            }
        }
        kesto.Shutdown();
    }
    std::printf("cpu_s=%.3f\n", CpuSeconds());
    std::printf("maxrss_kb=%ld\n", MaxRssKb());
    return result;
}
