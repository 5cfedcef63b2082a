#pragma once

#include "core/clock.h"

#include <cstdint>
#include <functional>
#include <mutex>

// The step the whole program is in. The wizard and the run worker share this one
// numbering; it is the only channel between them.
enum TProcessState : std::uint8_t {
    psIdle = 0,
    psConnectCable = 1,
    psChoosePort = 2,
    psCheckPort = 3,
    psStartRun = 4,
    psReserved5 = 5,
    psGetLoaderVersion = 6,
    psGetProgramInfo = 7,
    psEnterBoot = 8,
    psGetAppVersion = 9,
    psReserved10 = 10,
    psReserved11 = 11,
    psClearFlash = 12,
    psClearDone = 13,
    psGetMac = 14,
    psSetMac = 15,
    psGetSerial = 16,
    psBootEntered = 17,
    psWriteStart = 18,
    psWriteRecords = 19,
    psRereadProgramInfo = 20,
    psFinishProgramming = 21,
    psIdentified = 22,
    psTimeout = 23,
    psStop = 24,
};

constexpr std::uint8_t psLast = psStop;

enum TTimerVerdict : std::uint8_t { tvWait = 0, tvSend = 1, tvExpired = 2 };

// The process state with its two tick marks: the last send (paces re-sends) and
// the entry into the state (bounds how long the state may last). Both threads set
// and read it; every operation holds the lock for its whole length.
class TStanProcesu {
public:
    explicit TStanProcesu(IClock& clock);

    // A value above psLast is ignored; a new value restarts the timer; the same
    // value again changes nothing.
    void SetState(std::uint8_t state);
    std::uint8_t GetState() const;
    void RestartTimer();
    TTimerVerdict CheckTimer(std::uint32_t interval, std::uint32_t limit);

    // Called after every change of the state, on the thread that changed it and
    // outside the lock, so an owner can wake up at once instead of polling.
    void SetChangeListener(std::function<void(std::uint8_t)> listener);

    IClock& Clock() const { return m_clock; }

private:
    IClock& m_clock;
    mutable std::mutex m_mutex;
    std::uint8_t m_state = psIdle;
    std::uint32_t m_lastSendTick = 0;
    std::uint32_t m_stateStartTick = 0;
    std::function<void(std::uint8_t)> m_listener;
};
