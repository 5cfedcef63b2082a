// KestoFlash: rewrites the firmware of a Kesto device through its boot loader.
#include "core/clock.h"
#include "ui/application.h"
#include "ui/close_on_signals.h"
#include "ui/wizard_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestoFlash"));
    TKestoApp kesto(SystemClock());
    if (!kesto.Start(QApplication::arguments())) {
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
