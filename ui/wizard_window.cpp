#include "ui/wizard_window.h"

#include "protocol/process_state.h"
#include "protocol/program.h"
#include "protocol/run_worker.h"
#include "serial/port_discovery.h"
#include "ui/about_box.h"
#include "ui/fonts.h"
#include "ui/gui_waker.h"
#include "ui/log_window.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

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

void TForm1::FillPortList() {
    m_selectedPort.clear();
    std::vector<std::string> ports;
    if (m_portLister) {
        m_portLister(ports);
    } else {
        ListSerialPorts(ports);
    }
    QStringList items;
    for (const auto& port : ports) {
        items << QFile::decodeName(QByteArray::fromStdString(port));
    }
    // The box keeps its entries sorted as text: COM10 before COM2.
    std::sort(items.begin(), items.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_combo->clear();
    m_combo->addItems(items);
    FitPortPopup();
    m_combo->setCurrentIndex(-1);
    m_entrySelected = false;
    m_combo->setEditText(WizardTexts::NoPortText);
}

void TForm1::FitPortPopup() {
    // The box is only 70 pixels wide; its list opens wide enough for device paths.
    QAbstractItemView* list = m_combo->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 8);
}

void TForm1::PreselectPort() {
    // "C=" names a listed port, or (here) any device path, which joins the list.
    const std::string& choice = m_options.PortChoice;
    if (choice.empty()) {
        return;
    }
    const QString wanted = QFile::decodeName(QByteArray::fromStdString(choice));
    const QStringList candidates{wanted, QStringLiteral("/dev/") + wanted,
                                 QFile::decodeName(QByteArray::fromStdString(m_options.PortArg))};
    int index = -1;
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && index < 0) {
            index = m_combo->findText(candidate, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        }
    }
    if (index < 0 && wanted.startsWith(QLatin1Char('/'))) {
        QStringList items;
        for (int i = 0; i < m_combo->count(); ++i) {
            items << m_combo->itemText(i);
        }
        items << wanted;
        std::sort(items.begin(), items.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        m_combo->clear();
        m_combo->addItems(items);
        FitPortPopup();
        index = static_cast<int>(items.indexOf(wanted));
    }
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
