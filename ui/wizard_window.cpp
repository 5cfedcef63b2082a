#include "ui/wizard_window.h"

#include "protocol/process_state.h"
#include "protocol/program.h"
#include "protocol/run_worker.h"
#include "ui/about_box.h"
#include "ui/fonts.h"
#include "ui/gui_waker.h"
#include "ui/log_window.h"
#include "ui/message_boxes.h"
#include "ui/port_box.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

namespace {

// While a finished state waits for the previous worker to end, the loop wakes
// this often to look again.
constexpr int WorkerEndRetryMs = 5;

} // namespace

TForm1::TForm1(TProgram& program, QWidget* parent)
    : QWidget(parent), m_program(program), m_guiThread(std::this_thread::get_id()) {
    BuildLayout();
    connect(m_combo, &QComboBox::activated, this, [this](int) {
        m_entrySelected = true;
        ComboBox1Change();
    });
    // Typing into the box leaves no entry selected: the test then runs on an empty
    // name and fails, so that only a listed port is ever used.
    connect(m_combo->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
        m_entrySelected = false;
        ComboBox1Change();
    });

    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(WorkerEndRetryMs);
    connect(m_retry, &QTimer::timeout, this, [] {});

    m_waker = new TGuiWaker([this] { OnWake(); }, this);
    // Both listeners run on the thread that made the change. A change made by the
    // worker wakes the loop at once; one made here is seen when the loop goes idle.
    m_program.State.SetChangeListener([this, wake = m_waker->WakeFunction()](std::uint8_t) {
        if (!OnGuiThread()) {
            wake();
        }
    });
    m_program.Progress.SetListener([this, wake = m_waker->WakeFunction()] {
        if (OnGuiThread()) {
            ApplyProgress();
        } else {
            wake();
        }
    });
}

TForm1::~TForm1() {
    StopRun();
}

void TForm1::SetWindows(TForm2* log, TFAbout* about) {
    m_form2 = log;
    m_about = about;
}

bool TForm1::FormCreate(const QStringList& arguments) {
    m_options = ParseCommandLine(arguments);
    TFirmWare& firmware = m_program.FirmWare;
    if (!firmware.LoadImage(m_options.FirmwarePath)) {
        switch (firmware.LastError()) {
        case TLoadError::BadChecksum: // the loader has shown its own message
        case TLoadError::BadMarker:   // a foreign format ends the program silently
            break;
        default:
            // A file that cannot be read or a header date that is no number: say
            // so instead of starting with an image that is not there.
            ShowPlainMessage(QString::fromStdString(firmware.LastErrorText()));
            break;
        }
        return false;
    }
    m_imageInfo = firmware.GetInfo();
    if (m_imageInfo.Marker != "13") {
        return false;
    }
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &TForm1::AppIdle);
    FillPortList();
    m_program.SendExitBoot = m_options.SendExitBoot;
    return true;
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        PlaceOnScreenWithItsFrame();
        FormShow();
    }
}

void TForm1::FormShow() {
    ApplyTexts();
    PreselectPort();
    m_program.State.SetState(psConnectCable);
}

void TForm1::ApplyTexts() {
    using namespace WizardTexts;
    m_dalej->setText(Dalej);
    const QString texts[] = {PolaczRS, WybierzCom, Ident, MemClr, MemClrOk, ProgLn, OdlaczRS};
    for (int row = 0; row < 7; ++row) {
        Panel(row)->setText(texts[row]);
    }
    setWindowTitle(WindowCaption(m_imageInfo.Version));
    m_combo->setEditText(NoPortText);
    // The application's name, not its display name: a display name would be added
    // to every window caption on Linux.
    QApplication::setApplicationName(AppTitle);
}

std::vector<TSerialPortInfo> TForm1::PortsToOffer() const {
    std::vector<TSerialPortInfo> ports;
    if (m_portLister) {
        std::vector<std::string> names;
        m_portLister(names);
        for (const auto& name : names) {
            TSerialPortInfo port;
            port.Path = name;
            port.Name = std::filesystem::path(name).filename().string();
            ports.push_back(std::move(port));
        }
    } else {
        ports = DescribeSerialPorts(m_discovery);
    }
    if (m_namedPort && !FindPort(ports, m_namedPort->Path, m_discovery)) {
        ports.push_back(*m_namedPort);
    }
    return ports;
}

void TForm1::FillPortList() {
    m_selectedPort.clear();
    m_offeredPorts = PortsToOffer();
    PortBox::SetEntries(*m_combo, m_offeredPorts);
    m_entrySelected = false;
    m_combo->setEditText(WizardTexts::NoPortText);
    if (!m_portLister && m_portWatch == nullptr) {
        m_portWatch = new TPortListWatch(m_discovery.DevDir, [this] { RefreshPortList(); }, this);
    }
}

void TForm1::RefreshPortList() {
    // The chosen entry stays chosen while its port is there; typed text stays too.
    const int current = m_combo->currentIndex();
    const QString chosen = m_entrySelected && current >= 0 ? m_combo->itemText(current) : QString();
    const QString typed = m_combo->currentText();
    m_offeredPorts = PortsToOffer();
    PortBox::SetEntries(*m_combo, m_offeredPorts);
    const int index =
        chosen.isEmpty() ? -1 : m_combo->findText(chosen, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_combo->setCurrentIndex(index);
        return;
    }
    if (chosen.isEmpty()) {
        m_combo->setEditText(typed);
        return;
    }
    // The chosen port was pulled out: nothing is chosen any more, as at the start.
    m_entrySelected = false;
    m_selectedPort.clear();
    m_portOk = false;
    m_combo->setEditText(WizardTexts::NoPortText);
}

void TForm1::PreselectPort() {
    // "C=" names a listed port by any of its names (a path, ttyUSB0, a by-id name),
    // or any other device path, which joins the list.
    const std::string& choice = m_options.PortChoice;
    if (choice.empty()) {
        return;
    }
    auto found = FindPort(m_offeredPorts, choice, m_discovery);
    if (!found && !m_options.PortArg.empty()) {
        found = FindPort(m_offeredPorts, m_options.PortArg, m_discovery);
    }
    if (!found && choice.front() == '/') {
        TSerialPortInfo named;
        named.Path = choice;
        named.Name = std::filesystem::path(choice).filename().string();
        m_namedPort = named;
        m_offeredPorts = PortsToOffer();
        PortBox::SetEntries(*m_combo, m_offeredPorts);
        found = FindPort(m_offeredPorts, choice, m_discovery);
    }
    const int index = found ? m_combo->findText(PortBox::EntryName(m_offeredPorts[*found]),
                                                Qt::MatchFixedString | Qt::MatchCaseSensitive)
                            : -1;
    if (index < 0) {
        m_combo->setCurrentIndex(-1);
        m_combo->setEditText(WizardTexts::NoPortText);
        return;
    }
    m_combo->setCurrentIndex(index);
    m_entrySelected = true;
    // Chosen, not yet tested: the port check at "Dalej" tests it.
    m_selectedPort = m_combo->itemText(index);
}

void TForm1::ShowDeviceInfo(const std::string& programVersion) {
    using WizardTexts::DeviceText;
    const TDeviceTextValues texts = m_program.Texts.Snapshot();
    // Set whole: appending line by line would scroll the box before it has grown.
    m_memo->setPlainText(QStringList{QStringLiteral("MAC ") + DeviceText(texts.MacText),
                                     QStringLiteral("Bootloader ") + DeviceText(texts.LoaderVersionText),
                                     QStringLiteral("Program ") +
                                         WizardTexts::DeviceSide(programVersion, texts.DeviceProgramText)}
                             .join(QLatin1Char('\n')));
}

void TForm1::AppIdle() {
    ReactToState();
}

void TForm1::OnWake() {
    ApplyProgress();
}

void TForm1::ApplyProgress() {
    const TProgress::TView view = m_program.Progress.Get();
    m_progres->SetMax(view.Max);
    m_progres->SetPosition(view.Position);
    ShowProgres(view.Visible);
}

void TForm1::BitDalejClick() {
    m_runMode = rmProgram;
    const std::uint8_t s = m_program.State.GetState();
    if (s == psFinishProgramming || s == psTimeout || s == psStop) {
        m_combo->setEnabled(false);
        m_program.State.SetState(psConnectCable);
        return;
    }
    if (s == psChoosePort) {
        // Until the port check has run, a second click would skip it (3 -> 4) or
        // push the state past the start of the run (4 -> 5).
        m_dalej->setEnabled(false);
    }
    m_program.State.SetState(static_cast<std::uint8_t>(s + 1));
}

void TForm1::BitBtn1Click() {
    if (m_form2 != nullptr) {
        m_form2->ShowLog();
    }
}

void TForm1::SpeedButton1Click() {
    if (m_about != nullptr) {
        m_about->ShowAbout();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    StopRun();
    event->accept();
    emit Closing();
}
