// The wizard's reactions to the process state, and the runs it starts and stops.
#include "protocol/process_state.h"
#include "protocol/program.h"
#include "protocol/run_worker.h"
#include "ui/fonts.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

namespace {

std::string PortBytes(const QString& port) {
    return QFile::encodeName(port).toStdString();
}

} // namespace

bool TForm1::WorkerRunning() const {
    return m_worker && !m_worker->Finished();
}

bool TForm1::WaitForWorker(std::uint8_t state) {
    // An identification worker ends only after it has seen state 22 itself; moving
    // the state on before that would leave it polling, and it would take the next
    // state 4 for its own. So 22 (and every start of a run) waits for the end of
    // the previous worker, without blocking: the loop looks again shortly.
    if ((state != psIdentified && state != psStartRun) || !WorkerRunning()) {
        return true;
    }
    if (!m_retry->isActive()) {
        m_retry->start();
    }
    return false;
}

void TForm1::ReactToState() {
    if (m_stopped) {
        return;
    }
    const std::uint8_t s = m_program.State.GetState();
    if (s == m_lastState) {
        return;
    }
    if (!WaitForWorker(s)) {
        return;
    }
    const QColor rest = ClBtnFace();
    QColor lit = ClLime();
    TStepPanel* target = nullptr;
    m_combo->setEnabled(false);
    const int records = static_cast<int>(m_program.FirmWare.RecordList().size());

    switch (s) {
    case psIdle:
    case psGetAppVersion:
        break;
    case psConnectCable:
        // Back at the first steps: the port is no longer this procedure's.
        m_program.Platform->KeepPortsHeld(false);
        m_memo->clear();
        m_program.Progress.SetPosition(0);
        m_program.Progress.SetVisible(false);
        EnableDalej();
        target = Panel(0);
        break;
    case psChoosePort:
        m_combo->setEnabled(true);
        target = Panel(1);
        break;
    case psCheckPort:
        PortCheck(s);
        return;
    case psStartRun:
        m_dalej->setEnabled(false);
        StartWorker();
        break;
    case psReserved5:
    case psGetLoaderVersion:
    case psGetProgramInfo:
    case psEnterBoot:
    case psReserved10:
    case psReserved11:
    case psGetMac:
    case psSetMac:
    case psGetSerial:
    case psBootEntered:
        target = Panel(2);
        break;
    case psClearFlash:
        ShowDeviceInfo(m_program.FirmWare.DevVersion());
        target = Panel(3);
        break;
    case psClearDone:
        target = Panel(4);
        break;
    case psWriteStart:
    case psWriteRecords:
    case psRereadProgramInfo:
        target = Panel(5);
        break;
    case psFinishProgramming:
        // The run reaches this state only once the device has reported the image's
        // program date after the last record: what it holds now is the image.
        ShowDeviceInfo(m_imageInfo.Version);
        m_program.Progress.SetPosition(records);
        target = Panel(6);
        EnableDalej();
        break;
    case psIdentified:
        VersionQuestion();
        return;
    case psTimeout:
        lit = ClRed();
        target = m_activePanel;
        ShowRunFailure();
        EnableDalej();
        break;
    case psStop:
        if (m_worker) {
            m_worker->RequestStop();
        }
        break;
    default:
        break;
    }

    if (m_activePanel != nullptr) {
        m_activePanel->SetColour(rest);
    }
    if (target != nullptr) {
        target->SetColour(lit);
        m_activePanel = target;
    }
    m_lastState = s;
}

void TForm1::PortCheck(std::uint8_t state) {
    if (m_selectedPort.isEmpty()) {
        m_lastState = state;
        ShowPlainMessage(WizardTexts::NoPortChosen);
        m_program.State.SetState(psChoosePort);
        EnableDalej();
        return;
    }
    // From the port check until the procedure is back at its first steps the port
    // stays held, also between the runs and while the question waits, so no other
    // program can take it or write the device behind the user's answer.
    m_program.Platform->KeepPortsHeld(false);
    m_program.Platform->KeepPortsHeld(true);
    ComboBox1Change();
    if (m_portOk) {
        m_program.DataMod.Comm.DeviceName = PortBytes(m_selectedPort);
        m_runMode = rmIdentify;
        m_program.State.SetState(psStartRun);
        return;
    }
    m_program.Platform->KeepPortsHeld(false);
    m_program.State.SetState(psChoosePort);
    QString message = WizardTexts::BadOpenMessage(m_selectedPort);
    // The reason and what to do about it (permissions, a busy port) on a line of
    // its own, below the message the users know.
    const std::string reason =
        DescribeOpenError(m_program.DataMod.Comm.LastOpenError(), PortBytes(m_selectedPort));
    if (!reason.empty()) {
        message += QStringLiteral("\r") + QString::fromStdString(reason);
    }
    if (const QString holder = WizardTexts::PortHolderText(m_program.DataMod.Comm.LastOpenOwner());
        !holder.isEmpty()) {
        message += QStringLiteral(" ") + holder;
    }
    ShowPlainMessage(message);
    m_lastState = psChoosePort;
    m_combo->setEnabled(true);
    EnableDalej();
}

void TForm1::ComboBox1Change() {
    m_portOk = true;
    const int index = m_combo->currentIndex();
    m_selectedPort = (m_entrySelected && index >= 0) ? m_combo->itemText(index) : QString();
    const std::string port = PortBytes(m_selectedPort);
    TComm64& comm = m_program.DataMod.Comm;
    comm.DeviceName = port;
    m_program.Log.AddLogLine("Selected COM " + port);
    if (!comm.Open()) {
        m_program.Log.AddLogLine("! Bad open COM " + port);
        m_portOk = false;
    }
    comm.Close();
    m_program.Log.AddLogLine("Opened COM " + port);
    if (m_portOk) {
        m_runMode = rmIdentify;
    }
}

void TForm1::EnableDalej() {
    // Whenever "Dalej" can be pressed, Return, Enter or Space press it.
    m_dalej->setEnabled(true);
    m_dalej->setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowRunFailure() {
    const bool programming = m_runMode == rmProgram;
    const QString port =
        QFile::decodeName(QByteArray::fromStdString(m_program.DataMod.Comm.DeviceName.Get()));
    QStringList lines = WizardTexts::RunFailureLines(m_program.Outcome.Failure(),
                                                     m_program.Outcome.DeviceHolds(), programming, port);
    // Below the device's lines, when the run got as far as showing them.
    if (!m_memo->document()->isEmpty()) {
        lines.prepend(m_memo->toPlainText());
    }
    m_memo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::VersionQuestion() {
    ShowDeviceInfo(m_program.FirmWare.DevVersion());
    EnableDalej();
    const TFirmWare& firmware = m_program.FirmWare;
    const QString imageSide = WizardTexts::ImageSide(m_imageInfo);
    const QString deviceSide =
        WizardTexts::DeviceSide(firmware.DevVersion(), m_program.Texts.Snapshot().DeviceProgramText);
    const QString question =
        WizardTexts::VersionQuestion(firmware.CompareWithDevice(), imageSide, deviceSide);
    m_lastState = psIdentified;
    m_program.State.SetState(psChoosePort);
    const bool yes = AskQuestion(question);
    if (m_stopped) {
        return;
    }
    if (!yes) {
        m_program.Platform->KeepPortsHeld(false);
        EnableDalej();
        return;
    }
    m_runMode = rmProgram;
    m_program.State.SetState(psStartRun);
}

void TForm1::StartWorker() {
    // The previous worker has ended (WaitForWorker): this only joins its thread.
    m_worker.reset();
    // Sets the bar's maximum to the number of records, then starts the worker.
    m_worker = m_program.StartRun(m_runMode);
}
void TForm1::StopRun() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_retry->stop();
    m_program.State.SetChangeListener(nullptr);
    m_program.Progress.SetListener(nullptr);
    if (m_worker) {
        // The worker never waits for this thread, so joining it here is short: it
        // ends at the end of its current poll and closes the port on its way out.
        m_worker->RequestStop();
        m_worker.reset();
    }
    m_program.DataMod.Comm.Close();
    m_program.Platform->KeepPortsHeld(false);
}
