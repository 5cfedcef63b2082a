#include "protocol/run_worker.h"

#include "core/log_hub.h"
#include "firmware/firmware.h"
#include "protocol/device_texts.h"
#include "protocol/process_state.h"
#include "protocol/progress.h"
#include "protocol/run_outcome.h"
#include "protocol/step_dispatch.h"
#include "serial/data_module.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t kPollPeriodMs = 5;

const char* OpenErrorWords(TOpenError error) {
    switch (error) {
    case TOpenError::None:
        break;
    case TOpenError::NotFound:
        return "no such port";
    case TOpenError::PermissionDenied:
        return "permission denied";
    case TOpenError::Busy:
        return "port busy";
    case TOpenError::NotASerialPort:
        return "not a serial port";
    case TOpenError::Other:
        break;
    }
    return "open failed";
}

} // namespace

TThrProc::TThrProc(TRunContext ctx, TRunMode mode)
    : m_run(ctx), m_mode(mode), m_waiter(std::make_shared<TPollWaiter>(ctx.Clock, ctx.WakeOnRx)) {
    // Whatever arrived before this run (a late answer of the last one) must not
    // pass for an answer to this one.
    m_run.DataMod.RxBuf.ClearRxBuf();
    m_run.Outcome.Reset();
    m_thread = std::jthread([this](std::stop_token stop) { RunLoop(std::move(stop)); });
}

TThrProc::~TThrProc() {
    RequestStop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TThrProc::RequestStop() {
    m_thread.request_stop();
    m_waiter->Notify();
}

bool TThrProc::Finished() const {
    std::lock_guard lock(m_endMutex);
    return m_finished;
}

void TThrProc::Wait() {
    std::unique_lock lock(m_endMutex);
    m_endCv.wait(lock, [this] { return m_finished; });
}

bool TThrProc::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_endMutex);
    return m_endCv.wait_for(lock, timeout, [this] { return m_finished; });
}

void TThrProc::RunLoop(std::stop_token stop) {
    const TRecordList& records = m_run.FirmWare.RecordList();
    TStepContext step{m_run.State,    m_run.DataMod.RxBuf, m_run.Log,     m_run.Texts,
                      m_run.Progress, m_run.FirmWare,      records, m_run.Outcome};
    step.Mode = m_mode;
    step.SendExitBoot = m_run.SendExitBoot;
    std::optional<std::string> failure;
    try {
        m_run.Texts.Set(&TDeviceTextValues::MacText, {});
        if (m_mode == rmProgram && records.empty()) {
            // Refused before a byte goes out: the run would erase the device's
            // program and then have nothing to write in its place.
            throw std::runtime_error("no firmware records");
        }
        const bool portOpened = OpenPort();
        if (m_run.WakeOnRx) {
            m_run.DataMod.SetRxListener([waiter = m_waiter] { waiter->Notify(); });
        }
        ByteString out;
        for (;;) {
            out.clear();
            m_waiter->Wait(kPollPeriodMs);
            const std::uint8_t state = m_run.State.GetState();
            if (state == psTimeout) {
                // Whatever step ran out of time, the bar shows full.
                m_run.Progress.SetPosition(static_cast<int>(records.size()));
                break;
            }
            const bool runEnding = state == psFinishProgramming || state == psIdentified || state == psStop;
            if (portOpened && !runEnding && !m_run.DataMod.Comm.IsOpen()) {
                FailAsLineLost();
                continue;
            }
            DispatchStep(state, step, out);
            if (!out.empty()) {
                m_run.DataMod.SendData(out);
                out.clear();
            }
            if (step.Done || stop.stop_requested()) {
                break;
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "";
    }
    try {
        if (m_run.WakeOnRx) {
            m_run.DataMod.SetRxListener({});
        }
        m_run.DataMod.Comm.Close();
        if (failure) {
            Fail(*failure);
        }
    } catch (...) {
        // Nothing is left to tell: the owner learns of the end from Finished().
    }
    MarkFinished();
}

bool TThrProc::OpenPort() {
    TComm64& comm = m_run.DataMod.Comm;
    if (comm.Open()) {
        return true;
    }
    // The run goes on without the port, as if the device were silent, and ends in
    // psTimeout; this line says why nothing answers.
    TRunFailure failure;
    failure.Kind = TRunFailureKind::PortNotOpened;
    failure.State = m_run.State.GetState();
    failure.OpenError = comm.LastOpenError();
    m_run.Outcome.Fail(failure);
    m_run.Log.AddLogLine("Port " + comm.DeviceName.Get() + " not opened (" +
                         OpenErrorWords(comm.LastOpenError()) + "): no answer can come");
    return false;
}

void TThrProc::FailAsLineLost() {
    TRunFailure failure;
    failure.Kind = TRunFailureKind::LineLost;
    failure.State = m_run.State.GetState();
    m_run.Outcome.Fail(failure);
    m_run.Log.AddLogLine("Port closed during the run: the line is gone");
    m_run.State.SetState(psTimeout);
}

void TThrProc::Fail(const std::string& why) {
    // A run that breaks down must not leave the state where it was: a front end
    // waiting on the state would wait for ever. It ends like a silent device.
    const std::string reason = why.empty() ? std::string("unknown error") : why;
    TRunFailure failure;
    failure.Kind = TRunFailureKind::Broken;
    failure.State = m_run.State.GetState();
    failure.Detail = reason;
    m_run.Outcome.Fail(failure);
    m_run.Log.AddLogLine("Run failed: " + reason);
    m_run.Progress.SetPosition(static_cast<int>(m_run.FirmWare.RecordList().size()));
    m_run.State.SetState(psTimeout);
}

void TThrProc::MarkFinished() {
    {
        std::lock_guard lock(m_endMutex);
        m_finished = true;
    }
    m_endCv.notify_all();
}
