#pragma once

#include "cli/args.h"
#include "cli/failure_text.h"
#include "cli/log_sink.h"
#include "cli/progress_render.h"
#include "cli/question.h"
#include "cli/report.h"
#include "cli/run_record.h"
#include "core/main_thread.h"
#include "protocol/program.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The console's counterpart of the wizard: it sets the process state where the user
// would press "Dalej", reacts to the states the run worker sets exactly as the
// wizard does (4 starts a worker, 22 compares and asks, 21 is done, 23 failed, 24
// stops), and draws the progress. The run itself is TThrProc's; nothing here talks
// to the device.
//
// The main thread runs a loop on the TQueuedMainThread: it carries out the serial
// event thread's deliveries (the receive path) and wakes at once when the state or
// the progress changes.
class TDeviceRun {
public:
    TDeviceRun(TProgram& program, TQueuedMainThread& mainThread, TCliLogSink& log, TReporter& reporter,
               TInterrupt& interrupt, const TCliOptions& options);
    ~TDeviceRun();
    TDeviceRun(const TDeviceRun&) = delete;
    TDeviceRun& operator=(const TDeviceRun&) = delete;

    // From the port check to the end of the command; returns the exit code.
    int Run();
    // What the run came to, for the audit trail; complete once Run() has returned.
    const TRunRecord& Record() const { return m_record; }

private:
    // What a reaction decided: go on, or end the command with this code.
    using TOutcome = std::optional<int>;

    bool CheckPort(TFailureReport& why);
    TOutcome ReactToState();
    TOutcome ReactToIdentified();
    TOutcome ApplyPolicy(int compare);
    TOutcome Finish(TExitCode code, const std::string& message);
    void StartWorker();
    void WaitForWorker();
    enum class TInfoMoment { Identified, Programmed };
    void ShowDeviceInfo(TInfoMoment moment);
    void ShowProgress(bool final);
    void EmitStateEvents();
    void PrintVerboseLines();
    void EndProgressLine();
    std::string StepName(std::uint8_t state) const;
    std::string InterruptedText() const;

    TProgram& m_program;
    TQueuedMainThread& m_mainThread;
    TCliLogSink& m_log;
    TReporter& m_reporter;
    TInterrupt& m_interrupt;
    const TCliOptions& m_options;

    std::unique_ptr<TThrProc> m_worker;
    TRunMode m_runMode = rmIdentify;
    std::uint8_t m_lastState = psIdle;
    std::uint8_t m_stateBeforeTimeout = psIdle;
    std::uint8_t m_previousSeenState = psIdle;

    // States as the listener saw them (worker thread), for the JSON stream and for
    // naming the step that ran out of time.
    std::mutex m_statesMutex;
    std::vector<std::pair<std::uint8_t, double>> m_seenStates;

    std::vector<std::uint64_t> m_cumulativeBytes;
    TProgressReporter m_progressOut;
    bool m_progressDrawn = false;
    int m_lastProgressPosition = -1;
    std::optional<std::chrono::steady_clock::time_point> m_writeStart;
    std::optional<std::chrono::steady_clock::time_point> m_identificationEnded;
    TRunRecord m_record;
};
