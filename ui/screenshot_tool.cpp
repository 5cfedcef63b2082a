// Drives the real wizard against a simulated device and saves pictures of it:
// the wizard in states 1, 19 and 23, the log window and the About box. Used by
// scripts/screenshots.sh under Xvfb; any Qt platform works.
//
//     kestoflash-screenshots <output folder>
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        return Fail("usage: kestoflash-screenshots <output folder>");
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        return Fail("cannot create the output folder");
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
