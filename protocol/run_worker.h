#pragma once

#include "protocol/command_steps.h"
#include "protocol/poll_waiter.h"
#include "protocol/run_mode.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class IClock;
class TDataMod;
class TDeviceTexts;
class TFirmWare;
class TLogHub;
class TProgress;
class TRunOutcome;
class TStanProcesu;

// The program-wide objects one run works with. TProgram::MakeRunContext fills it;
// every reference must outlive the worker that gets it.
struct TRunContext {
    IClock& Clock;
    TStanProcesu& State;
    TFirmWare& FirmWare; // the records to write; receives the device's program date
    TLogHub& Log;
    TDeviceTexts& Texts;
    TProgress& Progress;
    TDataMod& DataMod;
    TRunOutcome& Outcome;
    bool SendExitBoot = true; // false with the start-up switch NO_EXIT_BOOT
    bool WakeOnRx = false;    // poll at once when bytes arrive (real clock only); the run
                              // holds DataMod's Rx listener while it lasts
};

// The worker thread of one run. It starts in the constructor, opens the port, polls
// every 5 ms, runs the step of the current process state and sends what the step
// built, until the state ends the run (21, 22, 23, 24) or a stop is requested. It
// closes the port on every way out. It reports only through the process state, the
// device texts, the progress model and the log; a run that breaks down on an error
// ends in psTimeout with a "Run failed: " log line, like a device that went silent.
//
// Owners keep it in a std::unique_ptr and must not start another run before
// Finished(); the destructor requests a stop and joins. Wait() may be called on the
// main thread: the end of a run never waits for the main thread (as long as the
// state, progress and log listeners do not). A worker must not be destroyed on its
// own thread, that is from one of those listeners.
class TThrProc {
public:
    // Empties the receive buffer (on the calling thread) and starts the thread.
    TThrProc(TRunContext ctx, TRunMode mode);
    ~TThrProc();

    TThrProc(const TThrProc&) = delete;
    TThrProc& operator=(const TThrProc&) = delete;

    // The loop ends at the end of its current poll; a request frame built in that
    // poll is still sent. The state is left as it is.
    void RequestStop();
    // True once the loop has ended and the port is closed.
    bool Finished() const;
    void Wait();
    // False when the run did not end within timeout.
    bool WaitFor(std::chrono::milliseconds timeout);
    TRunMode Mode() const { return m_mode; }

private:
    void RunLoop(std::stop_token stop);
    // True when the port opened.
    bool OpenPort();
    // The port closed by itself (a hang-up): the run fails at once instead of
    // waiting out the step's limit.
    void FailAsLineLost();
    void Fail(const std::string& why);
    void MarkFinished();

    TRunContext m_run;
    const TRunMode m_mode;
    const std::shared_ptr<TPollWaiter> m_waiter;

    mutable std::mutex m_endMutex;
    std::condition_variable m_endCv;
    bool m_finished = false;

    std::jthread m_thread; // last: starts once every other member is ready
};
