// KestoFlash: rewrites the firmware of a Kesto device through its boot loader.
#include "core/clock.h"
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/close_on_signals.h"
#include "ui/wizard_window.h"

#include <QApplication>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // Answered before any window exists, so it works without a display too.
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::puts("kestoflash " KESTO_VERSION);
        return 0;
    }
    const QStringList arguments = ProgramArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestoFlash"));
    TKestoApp kesto(SystemClock());
    if (!kesto.Start(arguments)) {
        // The image was refused; the user has been told where there was anything to say.
        return 0;
    }
    // Closing the wizard ends the program, even with the log or the About box open.
    QObject::connect(&kesto.Form1(), &TForm1::Closing, &app, &QApplication::quit, Qt::QueuedConnection);
    // SIGTERM and SIGHUP close the wizard as its close button does.
    TCloseOnSignals closeOnSignals(kesto.Form1());
    kesto.Form1().show();
    const int result = QApplication::exec();
    kesto.Shutdown();
    return result;
}
