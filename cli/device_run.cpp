#include "cli/device_run.h"

#include "cli/device_state_text.h"
#include "cli/display_text.h"
#include "cli/failure_text.h"
#include "cli/image.h"
#include "cli/json_events.h"
#include "cli/update_policy.h"
#include "serial/open_error.h"
#include "serial/uucp_lock.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace {

using namespace std::chrono_literals;

// The wizard's Timer2 wakes it once a second; the console wakes more often so
// the time left on the bar keeps moving. Changes of state and progress wake it at
// once anyway.
constexpr auto kIdleWake = 250ms;
constexpr auto kWorkerPoll = 10ms;
// The identification run sends the exit command and ends without waiting for its
// answer. A programming run started at once (by --yes) could find that late answer
// in front of the application's version answer and read the version at the wrong
// place; a person answering the question gives the line this much time anyway.
constexpr auto kLineSettle = 250ms;

constexpr const char* kInterruptedHint =
    "nothing more was sent to the device; run the command again when ready";

} // namespace

TDeviceRun::TDeviceRun(TProgram& program, TQueuedMainThread& mainThread, TCliLogSink& log,
                       TReporter& reporter, TInterrupt& interrupt, const TCliOptions& options)
    : m_program(program), m_mainThread(mainThread), m_log(log), m_reporter(reporter), m_interrupt(interrupt),
      m_options(options), m_cumulativeBytes(CumulativeDataBytes(program.FirmWare.RecordList())),
      m_progressOut(reporter.Console().OutIsTerminal() ? TProgressReporter::TStyle::Bar
                                                       : TProgressReporter::TStyle::Lines,
                    reporter.Console().TerminalWidth()) {
    m_program.State.SetChangeListener([this](std::uint8_t state) {
        {
            std::lock_guard lock(m_statesMutex);
            m_seenStates.emplace_back(state, m_reporter.Seconds());
        }
        m_mainThread.Wake();
    });
    m_program.Progress.SetListener([this] { m_mainThread.Wake(); });
    m_interrupt.SetWaker([this] { m_mainThread.Wake(); });
}

TDeviceRun::~TDeviceRun() {
    if (m_worker) {
        m_worker->RequestStop();
        WaitForWorker();
    }
    m_interrupt.SetWaker({});
    m_program.Progress.SetListener({});
    m_program.State.SetChangeListener({});
}

int TDeviceRun::Run() {
    TFailureReport why{TExitCode::PortUnusable, {}};
    if (!CheckPort(why)) {
        m_reporter.SetHint(why.Hint);
        return *Finish(why.Code, why.Message);
    }
    m_reporter.Line("Identifying the device on " + m_options.Port + " ...");
    m_runMode = rmIdentify;
    m_program.State.SetState(psStartRun);
    for (;;) {
        if (m_interrupt.Requested()) {
            if (m_worker) {
                m_worker->RequestStop();
                WaitForWorker();
            }
            m_reporter.SetHint(kInterruptedHint);
            return *Finish(ExitCodeForSignal(m_interrupt.Signal()),
                           InterruptedText() + "; the port is closed");
        }
        if (const TOutcome outcome = ReactToState()) {
            return *outcome;
        }
        ShowProgress(false);
        m_mainThread.WaitAndProcess(kIdleWake);
        PrintVerboseLines();
        EmitStateEvents();
    }
}

// The wizard's port test: open, then close at once (the worker opens it again),
// with its three log lines. The command keeps the port held from here on (see
// RunDeviceCommand), so the closing lets no other program in.
bool TDeviceRun::CheckPort(TFailureReport& why) {
    TComm64& comm = m_program.DataMod.Comm;
    const std::string& port = m_options.Port;
    comm.DeviceName = port;
    m_program.Log.AddLogLine("Selected COM " + port);
    const bool opened = comm.Open();
    const TOpenError error = opened ? TOpenError::None : comm.LastOpenError();
    const std::string owner = opened ? std::string() : DescribeLockOwner(comm.LastOpenOwner());
    if (!opened) {
        m_program.Log.AddLogLine("! Bad open COM " + port);
    }
    comm.Close();
    m_program.Log.AddLogLine("Opened COM " + port);
    if (!opened) {
        why = PortOpenFailure(port, error, owner);
    }
    return opened;
}

TDeviceRun::TOutcome TDeviceRun::ReactToState() {
    const std::uint8_t state = m_program.State.GetState();
    if (state == m_lastState) {
        // A worker that ended without a verdict (a stop request) would otherwise
        // leave the console waiting for ever. The state is read again after
        // Finished(): a worker sets its last state before it finishes.
        if (m_worker && m_worker->Finished() && m_program.State.GetState() == state) {
            WaitForWorker();
            return Finish(TExitCode::DeviceSilent, "the run ended in state " + std::to_string(state) + " (" +
                                                       StateName(state) + ") without a result");
        }
        return std::nullopt;
    }
    switch (state) {
    case psStartRun:
        StartWorker();
        break;
    case psClearFlash:
        m_reporter.Line("Erasing the flash ...");
        break;
    case psWriteStart:
    case psWriteRecords:
        if (m_lastState != psWriteStart && m_lastState != psWriteRecords) {
            m_reporter.Line("Writing " + std::to_string(m_program.FirmWare.RecordList().size()) +
                            " records ...");
        }
        break;
    case psFinishProgramming: {
        // As the wizard: the bar shows full, the status shows the new program.
        m_program.Progress.SetPosition(static_cast<int>(m_program.FirmWare.RecordList().size()));
        ShowProgress(true);
        EndProgressLine();
        WaitForWorker();
        ShowDeviceInfo(TInfoMoment::Programmed);
        m_record.Result = "programmed";
        m_record.RecordsWritten = static_cast<int>(m_program.FirmWare.RecordList().size());
        return Finish(TExitCode::Done,
                      "Programming done: " + std::to_string(m_program.FirmWare.RecordList().size()) +
                          " records written.");
    }
    case psIdentified:
        return ReactToIdentified();
    case psTimeout: {
        WaitForWorker();
        EndProgressLine();
        // The run's own account says why: no answer, a refusal, an echo, a failed
        // check of the written program, a lost line, a port that would not open.
        const TRunFailure failure = m_program.Outcome.Failure();
        const std::string step = failure.Kind == TRunFailureKind::RecordRefused
                                     ? StepName(failure.State)
                                     : StepName(m_stateBeforeTimeout);
        const TFailureReport report = DescribeRunFailure(failure, step, m_options.Port);
        m_reporter.SetHint(report.Hint);
        if (m_runMode == rmProgram) {
            m_record.RecordsWritten = failure.Kind == TRunFailureKind::RecordRefused
                                          ? std::max(failure.Record, 0)
                                          : std::max(m_lastProgressPosition, 0);
        }
        return Finish(report.Code, report.Message);
    }
    case psStop:
        if (m_worker) {
            m_worker->RequestStop();
        }
        break;
    default:
        break;
    }
    m_lastState = state;
    return std::nullopt;
}

TDeviceRun::TOutcome TDeviceRun::ReactToIdentified() {
    // The identification worker ends by itself once it has seen this state (after
    // its exit command). It must be gone before the state moves on: a worker that
    // saw state 2 instead would neither send the exit command nor end.
    WaitForWorker();
    m_identificationEnded = std::chrono::steady_clock::now();
    EmitStateEvents();
    ShowDeviceInfo(TInfoMoment::Identified);

    TFirmWare& firmware = m_program.FirmWare;
    const int compare = firmware.CompareWithDevice();
    const TFirmInfo info = firmware.GetInfo();
    const TDeviceTextValues texts = m_program.Texts.Snapshot();
    const std::string imageSide = ImageSideText(info.Version, info.DateText);
    const std::string deviceSide = DeviceSideText(firmware.DevVersion(), texts.DeviceProgramText);
    const std::string question = BuildVersionQuestion(compare, imageSide, deviceSide);

    auto event = MakeEvent("compare");
    event["result"] = compare;
    event["verdict"] = CompareWord(compare);
    event["image"] = imageSide;
    event["device"] = deviceSide;
    event["question"] = question;
    m_reporter.Event(event);
    m_reporter.Line("Image        " + PrintableText(imageSide));
    m_reporter.Line("Comparison   " + CompareSentence(compare));

    m_record.ProgramBefore = deviceSide;
    if (m_options.Command == TCommand::Identify) {
        m_record.Result = "identified";
        return Finish(TExitCode::Done, "");
    }

    m_lastState = psIdentified;
    m_program.State.SetState(psChoosePort);
    if (m_options.Policy != TUpdatePolicy::Ask || !m_options.PreviousMac.empty()) {
        return ApplyPolicy(compare);
    }
    const TAnswer answer =
        // Quiet, like JSON, shows the question only to someone who has to answer it.
        AskToProgram(m_reporter.Console(), question, m_options.AssumeYes,
                     m_reporter.Json() || m_reporter.Quiet(), m_interrupt);
    auto asked = MakeEvent("question");
    asked["text"] = question;
    asked["answer"] =
        answer == TAnswer::Yes ? "yes" : (answer == TAnswer::Interrupted ? "interrupted" : "no");
    asked["by"] = m_options.AssumeYes ? "--yes" : (m_reporter.Console().InIsTerminal() ? "terminal" : "none");
    m_reporter.Event(asked);
    switch (answer) {
    case TAnswer::Yes:
        m_runMode = rmProgram;
        m_program.State.SetState(psStartRun);
        return std::nullopt;
    case TAnswer::No:
        return Finish(TExitCode::Declined, "programming declined");
    case TAnswer::NoTerminal:
        return Finish(TExitCode::Declined,
                      "programming not confirmed: no terminal to ask; add --yes to program");
    case TAnswer::Interrupted:
        break;
    }
    return Finish(ExitCodeForSignal(m_interrupt.Signal()), InterruptedText());
}

std::string TDeviceRun::InterruptedText() const {
    const int signal = m_interrupt.Signal();
    return signal != 0 ? "interrupted by " + SignalName(signal) : "interrupted";
}

// --if-newer and --if-different decide instead of a person (and a station's last
// device is not done twice): the device is programmed, or left alone with the reason.
TDeviceRun::TOutcome TDeviceRun::ApplyPolicy(int compare) {
    std::optional<std::string> skip = ReasonToSkip(m_options.Policy, compare);
    // A station never programs the device it has just done again by mistake.
    const std::string mac = m_program.Texts.Snapshot().MacText;
    if (!m_options.SameAgain && !m_options.PreviousMac.empty() && mac == m_options.PreviousMac) {
        skip = "the same device as the one before (MAC " + mac + "); --same-again programs it again";
    }
    auto decided = MakeEvent("policy");
    decided["option"] = m_options.Policy == TUpdatePolicy::Ask ? "--yes" : PolicyOption(m_options.Policy);
    decided["decision"] = skip ? "skip" : "program";
    if (skip) {
        decided["why"] = *skip;
    }
    m_reporter.Event(decided);
    if (skip) {
        m_record.Result = "skipped";
        return Finish(TExitCode::Done, "Skipped: " + *skip + ".");
    }
    m_runMode = rmProgram;
    m_program.State.SetState(psStartRun);
    return std::nullopt;
}

TDeviceRun::TOutcome TDeviceRun::Finish(TExitCode code, const std::string& message) {
    m_record.ExitCode = ExitValue(code);
    m_record.Message = message;
    if (code == TExitCode::Declined) {
        m_record.Result = "declined";
    } else if (code == TExitCode::Interrupted) {
        m_record.Result = "interrupted";
    } else if (code != TExitCode::Done) {
        m_record.Result = "failed";
    }
    EndProgressLine();
    PrintVerboseLines();
    EmitStateEvents();
    m_log.Flush();
    m_reporter.AddOutputProblem(m_log.WriteProblem());
    // Every way a command ends comes through here, so the device's state is said
    // whatever stopped the run (a refusal, a time-out, a lost line, a signal). The
    // worker is gone by now: its account is complete.
    const TDeviceHolds holds = m_program.Outcome.DeviceHolds();
    m_reporter.AddResultField("device_state", DeviceStateWord(holds));
    std::string text = message;
    std::string sentence = DeviceStateSentence(holds);
    if (m_options.Command == TCommand::Program && code != TExitCode::Done && !sentence.empty()) {
        if (!text.empty() && text.back() == '.') {
            sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
            text += " " + sentence + ".";
        } else {
            text += (text.empty() ? "" : "; ") + sentence;
        }
    }
    return m_reporter.Finish(code, text);
}

void TDeviceRun::StartWorker() {
    // Only one worker at a time: the one before must have ended.
    WaitForWorker();
    if (m_identificationEnded) {
        const auto settled = *m_identificationEnded + kLineSettle;
        for (auto now = std::chrono::steady_clock::now(); now < settled && !m_interrupt.Requested();
             now = std::chrono::steady_clock::now()) {
            m_mainThread.WaitAndProcess(std::chrono::duration_cast<std::chrono::milliseconds>(settled - now) +
                                        1ms);
        }
        if (m_interrupt.Requested()) {
            return; // the loop ends the command
        }
    }
    if (m_runMode == rmProgram) {
        m_reporter.Line("Programming the device on " + m_options.Port + " ...");
    }
    m_worker = m_program.StartRun(m_runMode);
}

void TDeviceRun::WaitForWorker() {
    if (!m_worker) {
        return;
    }
    // The worker's last act is closing the port, which may wait for a delivery
    // to this thread: keep handing them over while waiting.
    while (!m_worker->WaitFor(kWorkerPoll)) {
        m_mainThread.ProcessPending();
    }
    m_worker.reset();
}

void TDeviceRun::ShowDeviceInfo(TInfoMoment moment) {
    const TDeviceTextValues texts = m_program.Texts.Snapshot();
    // After a programming the device is still in its boot loader, which reports the
    // new program's date but has no version to give: the version read at the start
    // of the run belongs to the program that has just been replaced. The version
    // written is the image's, shown on a line of its own.
    const bool programmed = moment == TInfoMoment::Programmed;
    const std::string devVersion = m_program.FirmWare.DevVersion();
    auto event = MakeEvent("device");
    event["when"] = programmed ? "programmed" : "identified";
    event["mac"] = texts.MacText;
    event["serial"] = texts.SerialText;
    event["bootloader"] = texts.LoaderVersionText;
    if (!programmed) {
        event["app_version"] = devVersion;
    }
    event["program"] = texts.DeviceProgramText;
    m_reporter.Event(event);
    m_reporter.Line("MAC          " + PrintableText(texts.MacText));
    m_reporter.Line("Serial       " + PrintableText(texts.SerialText));
    m_reporter.Line("Bootloader   " + PrintableText(texts.LoaderVersionText));
    if (programmed) {
        const TFirmInfo info = m_program.FirmWare.GetInfo();
        m_reporter.Line("Program      " + PrintableText(texts.DeviceProgramText));
        m_reporter.Line("Written      " + PrintableText(ImageSideText(info.Version, info.DateText)));
    } else {
        m_reporter.Line("Program      " + PrintableText(devVersion + " " + texts.DeviceProgramText));
    }
}

void TDeviceRun::ShowProgress(bool final) {
    if (m_runMode != rmProgram) {
        return;
    }
    const TProgress::TView view = m_program.Progress.Get();
    // Read after the bar: the worker sets psTimeout before it fills the bar, so a
    // failed run never shows as a full bar.
    const std::uint8_t state = m_program.State.GetState();
    if (!view.Visible || state < psWriteStart || state > psFinishProgramming) {
        return;
    }
    if (!final && state == psFinishProgramming) {
        return; // the reaction to 21 draws the last one
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_writeStart) {
        m_writeStart = now;
    }
    const int position = std::clamp(view.Position, 0, std::max(view.Max, 0));
    TProgressFigures figures;
    figures.Done = position;
    figures.Total = view.Max;
    figures.BytesDone = position > 0 && static_cast<std::size_t>(position) <= m_cumulativeBytes.size()
                            ? m_cumulativeBytes[static_cast<std::size_t>(position) - 1]
                            : 0;
    figures.BytesTotal = m_cumulativeBytes.empty() ? 0 : m_cumulativeBytes.back();
    figures.ElapsedSeconds = std::chrono::duration<double>(now - *m_writeStart).count();
    if (m_reporter.Json()) {
        if (position != m_lastProgressPosition) {
            m_reporter.Event(ProgressEvent(figures, m_reporter.Seconds()));
        }
    } else if (!m_reporter.Quiet()) {
        const std::string text = m_progressOut.Update(figures, figures.ElapsedSeconds);
        if (!text.empty()) {
            m_reporter.Console().Out() << text << std::flush;
            m_progressDrawn = true;
        }
    }
    m_lastProgressPosition = position;
}

void TDeviceRun::EndProgressLine() {
    if (m_reporter.Json() || !m_progressDrawn) {
        return;
    }
    m_reporter.Console().Out() << m_progressOut.Finish() << std::flush;
    m_progressDrawn = false;
}

void TDeviceRun::EmitStateEvents() {
    std::vector<std::pair<std::uint8_t, double>> seen;
    {
        std::lock_guard lock(m_statesMutex);
        seen.swap(m_seenStates);
    }
    for (const auto& [state, seconds] : seen) {
        if (state == psTimeout) {
            m_stateBeforeTimeout = m_previousSeenState;
        }
        m_previousSeenState = state;
        m_reporter.Event(StateEvent(state, seconds));
    }
}

void TDeviceRun::PrintVerboseLines() {
    const std::vector<std::string> lines = m_log.TakeVerboseLines();
    if (lines.empty()) {
        return;
    }
    if (m_progressDrawn && !m_reporter.Json() && m_reporter.Console().OutIsTerminal()) {
        // Clear the bar's line so the log lines do not run into it; it is redrawn
        // at the next change.
        m_reporter.Console().Out() << "\r\x1b[K" << std::flush;
        m_progressOut.Invalidate();
        m_progressDrawn = false;
    }
    std::ostream& err = m_reporter.Console().Err();
    for (const auto& line : lines) {
        err << PrintableText(line) << '\n';
    }
    err << std::flush;
}

std::string TDeviceRun::StepName(std::uint8_t state) const {
    switch (state) {
    case psGetAppVersion:
        return "asking the application for its version";
    case psEnterBoot:
        return "entering the boot loader";
    case psGetSerial:
        return "reading the serial number";
    case psGetMac:
        return "reading the MAC address";
    case psGetLoaderVersion:
        return "reading the boot loader version";
    case psGetProgramInfo:
        return "reading the program information";
    case psClearFlash:
        return "erasing the flash";
    case psWriteStart:
    case psWriteRecords:
        return "writing record " + std::to_string(std::max(m_lastProgressPosition, 0) + 1) + " of " +
               std::to_string(m_program.FirmWare.RecordList().size());
    case psRereadProgramInfo:
        return "reading the program information after writing";
    case psFinishProgramming:
        return "leaving the boot loader";
    default:
        break;
    }
    return "in state " + std::to_string(state) + " " + StateName(state);
}
