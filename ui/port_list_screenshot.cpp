// Takes the picture of the port box's drop-down list with the ports' identities,
// on a made-up machine with three USB adapters and a built-in UART (so the picture
// is the same wherever it is taken). Used by scripts/screenshots.sh.
//
//     kestoflash-port-screenshot <output folder>
#include "core/clock.h"
#include "protocol/process_state.h"
#include "sim/fake_port_tree.h"
#include "ui/application.h"
#include "ui/event_loop_wait.h"
#include "ui/wizard_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "kestoflash-port-screenshot: %s\n", what);
    return 1;
}

void AddPorts(TFakePortTree& tree) {
    tree.AddBuiltInPort("ttyS0");
    tree.AddUsbPort({"ttyUSB0", "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", ""});
    tree.AddUsbPort({"ttyUSB1", "1-3", "1a86", "7523", "", "USB Serial", "", ""});
    tree.AddUsbPort(
        {"ttyACM0", "1-4", "2341", "0043", "Arduino (www.arduino.cc)", "Uno", "75439313737351A0F0D1", ""});
}

// The window with its open drop-down list (a window of its own) drawn over it.
QImage WindowWithList(QWidget& window, QWidget& list) {
    const QPoint windowAt = window.mapToGlobal(QPoint(0, 0));
    const QRect area = QRect(windowAt, window.size()).united(list.geometry());
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(windowAt - area.topLeft(), window.grab());
    painter.drawPixmap(list.geometry().topLeft() - area.topLeft(), list.grab());
    return picture;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        return Fail("usage: kestoflash-port-screenshot <output folder>");
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir machine;
    if (!dir.mkpath(QStringLiteral(".")) || !machine.isValid()) {
        return Fail("cannot create the folders");
    }
    TFakePortTree tree(machine.path().toStdString());
    AddPorts(tree);
    TPortDiscovery where = tree.Discovery();
    // Named as on a real machine; nothing is opened.
    where.DevDir = "/dev";

    int result = 0;
    {
        TKestoApp kesto(SystemClock());
        kesto.SetPortDiscovery(where);
        if (!kesto.Start({QStringLiteral("kestoflash"), QStringLiteral("C=ttyUSB0")})) {
            return Fail("the built-in image was refused");
        }
        TForm1& form = kesto.Form1();
        form.show();
        bool ok = RunEventLoopUntil([&] { return form.LastState() == psConnectCable; }, 5000);
        form.BitDalej()->click();
        ok = ok && RunEventLoopUntil([&] { return form.LastState() == psChoosePort; }, 5000);
        if (ok) {
            form.ComboBox1()->showPopup();
            RunEventLoopFor(300);
            QWidget* list = form.ComboBox1()->view()->window();
            const QString path = dir.filePath(QStringLiteral("wizard-port-list.png"));
            ok = list->isVisible() && WindowWithList(form, *list).save(path);
            std::printf("%s\n", qPrintable(path));
            form.ComboBox1()->hidePopup();
        }
        if (!ok) {
            result = Fail("no picture of the port list");
        }
        kesto.Shutdown();
    }
    return result;
}
