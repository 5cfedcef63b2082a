// Drives the real wizard against a simulated device and saves pictures of it:
// the wizard in states 1, 19 and 23 (with the reason of the time-out in the status
// box), the log window and the About box. With --small-screen it saves instead the
// whole screen with the wizard just opened on it, to show where the wizard goes
// on a screen too small for its usual place. Used by scripts/screenshots.sh under
// Xvfb; any Qt platform works (the whole-screen picture needs a real screen).
//
//     kestoflash-screenshots <output folder>
//     kestoflash-screenshots --small-screen <output folder>
#include "core/clock.h"
#include "protocol/process_state.h"
#include "sim/sim_device.h"
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/event_loop_wait.h"
#include "ui/log_window.h"
#include "ui/wizard_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

// The device stops answering after this many records: the run waits in state 19
// with the bar part-way, then runs out of time into state 23.
constexpr std::uint32_t RecordsBeforeSilence = 380;

void Settle() {
    RunEventLoopFor(300);
}

bool Save(QWidget& widget, const QDir& dir, const QString& name) {
    Settle();
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Says "&Tak" to the version question.
void AnswerYesWhenAsked() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("&Tak")) {
                button->click();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(50);
}

int Fail(const char* what) {
    std::fprintf(stderr, "kestoflash-screenshots: %s\n", what);
    return 1;
}

// The whole screen, with the wizard as it opens on it.
int SmallScreen(const QDir& dir) {
    TKestoApp kesto(SystemClock());
    kesto.SetPortLister([](std::vector<std::string>& list) { list = {"/dev/ttyS0", "/dev/ttyUSB0"}; });
    if (!kesto.Start({QStringLiteral("kestoflash")})) {
        return Fail("the built-in image was refused");
    }
    TForm1& form = kesto.Form1();
    form.show();
    if (!RunEventLoopUntil([&] { return form.LastState() == psConnectCable; }, 5000)) {
        return Fail("the wizard did not start");
    }
    Settle();
    QScreen* screen = form.screen();
    const QString path = dir.filePath(QStringLiteral("wizard-small-screen.png"));
    if (screen == nullptr || !screen->grabWindow(0).save(path)) {
        return Fail("cannot take the picture of the screen");
    }
    std::printf("%s\n", qPrintable(path));
    kesto.Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool smallScreen = argc == 3 && QByteArray(argv[1]) == "--small-screen";
    if (argc != 2 && !smallScreen) {
        return Fail("usage: kestoflash-screenshots [--small-screen] <output folder>");
    }
    QDir dir(QString::fromLocal8Bit(argv[argc - 1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        return Fail("cannot create the output folder");
    }
    if (smallScreen) {
        return SmallScreen(dir);
    }

    TSimOptions options;
    options.StopAfterRecords = RecordsBeforeSilence;
    TSimDevice device(options);
    if (!device.Start()) {
        return Fail(device.LastError().c_str());
    }

    int result = 0;
    {
        TKestoApp kesto(SystemClock());
        if (!kesto.Start({QStringLiteral("kestoflash"), QString::fromStdString("C=" + device.PortPath())})) {
            return Fail("the built-in image was refused");
        }
        TForm1& form = kesto.Form1();
        TStanProcesu& state = kesto.Program().State;
        const auto reached = [&](std::uint8_t s) { return form.LastState() == s && state.GetState() == s; };
        form.show();

        bool ok =
            RunEventLoopUntil([&] { return reached(psConnectCable); }, 5000) && Save(form, dir, "wizard-state1.png");
        if (ok) {
            AnswerYesWhenAsked();
            form.BitDalej()->click(); // 2: choose the port (preselected)
            ok = RunEventLoopUntil([&] { return reached(psChoosePort); }, 5000);
            form.BitDalej()->click(); // 3: port check, identification, question, programming
        }
        ok = ok &&
             RunEventLoopUntil(
                 [&] {
                     return reached(psWriteRecords) &&
                            kesto.Program().Progress.Get().Position >= static_cast<int>(RecordsBeforeSilence);
                 },
                 120000) &&
             Save(form, dir, "wizard-state19.png");
        // The silent device runs the record step out of time (10 s).
        ok =
            ok && RunEventLoopUntil([&] { return reached(psTimeout); }, 30000) && Save(form, dir, "wizard-state23.png");
        if (ok) {
            form.BitBtn1Click();
            kesto.Form2().FlushPending();
            ok = Save(kesto.Form2(), dir, "log-window.png");
        }
        if (ok) {
            form.SpeedButton1Click();
            ok = Save(kesto.FAbout(), dir, "about-box.png");
        }
        if (!ok) {
            result = Fail("the wizard did not reach the expected states");
        }
        kesto.Shutdown();
    }
    device.Stop();
    return result;
}
