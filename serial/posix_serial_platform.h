#pragma once

#include "serial/low_latency.h"
#include "serial/serial_platform.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// /run/lock, or the directory named by KESTOFLASH_LOCK_DIR (tests, and systems
// that keep lock files elsewhere).
std::string DefaultLockDirectory();

struct TPosixSerialOptions {
    // A write gives up when the driver has taken no byte for this long, plus the
    // time a tty's wake-up threshold (256 bytes) takes at the current rate.
    std::uint32_t WriteStallMs = 2000;
    // How often modem lines are sampled while CTS, DSR, RLSD or RING are monitored on
    // a port that has them (the tty layer has no poll() event for them).
    std::uint32_t LinePollMs = 100;
    // How often a port whose reported bytes nobody reads is checked for new ones.
    std::uint32_t StalePollMs = 10;
    // Where the UUCP lock files (LCK..ttyUSB0) are taken; empty: none.
    std::string LockDirectory = DefaultLockDirectory();
};

// The platform on Linux termios. Ports are opened exclusively (a UUCP lock file for
// the programs that look for one, flock, which also holds against root, and
// TIOCEXCL for programs that use neither), raw, and non-blocking; every wait is a
// poll() that a stop handle (an eventfd) ends. The exclusive hold belongs to the
// process (THeldPorts) and may outlast an opening (KeepPortsHeld).
//
// What the tty layer cannot tell is left out: EV_RXFLAG (no event character) and
// EV_TXEMPTY are never reported. EV_RXCHAR is reported for new bytes, like an edge:
// bytes that were reported and that nobody read do not wake the waiter again.
// A hang-up (the other end of a pty closed, a USB adapter pulled) is reported once
// as Lost with EV_RXCHAR and EV_ERR, and ClearCommError then reports CE_IOE once.
class TPosixSerialPlatform final : public ISerialPlatform {
public:
    explicit TPosixSerialPlatform(TPosixSerialOptions options = {});
    ~TPosixSerialPlatform() override;
    TPosixSerialPlatform(const TPosixSerialPlatform&) = delete;
    TPosixSerialPlatform& operator=(const TPosixSerialPlatform&) = delete;

    TOpenResult OpenPort(const std::string& path) override;
    void ClosePort(TPortHandle port) override;
    void KeepPortsHeld(bool keep) override;

    bool SetupComm(TPortHandle port, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool GetCommTimeouts(TPortHandle port, TCommTimeouts& timeouts) override;
    bool SetCommTimeouts(TPortHandle port, const TCommTimeouts& timeouts) override;
    bool GetCommState(TPortHandle port, TDcb& dcb) override;
    bool SetCommState(TPortHandle port, const TDcb& dcb) override;
    bool SetCommMask(TPortHandle port, std::uint32_t mask) override;

    TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) override;
    bool ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) override;
    bool GetCommModemStatus(TPortHandle port, std::uint32_t& status) override;

    std::ptrdiff_t Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) override;
    std::ptrdiff_t Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) override;
    bool PurgeComm(TPortHandle port, std::uint32_t flags) override;

    TStopHandle CreateStopHandle() override;
    void SignalStop(TStopHandle stop) override;
    void WaitStop(TStopHandle stop) override;
    void CloseStopHandle(TStopHandle stop) override;

    // Maps an errno of open() to the reason shown to the user.
    static TOpenError OpenErrorFromErrno(int error);

private:
    // Counters of line events, as the driver keeps them (TIOCGICOUNT).
    struct TCounters {
        int Cts = 0, Dsr = 0, Rng = 0, Dcd = 0;
        int Frame = 0, Overrun = 0, Parity = 0, Brk = 0, BufOverrun = 0;
    };
    struct TPortInfo {
        std::uint32_t Mask = 0;
        TCommTimeouts Timeouts;
        std::uint32_t BitsPerSecond = 9600;
        bool HasCounters = false;   // TIOCGICOUNT works (not on a pty)
        bool HasModemLines = false; // TIOCMGET works (not on a pty)
        TCounters EventBase;        // counters at the last event wait
        TCounters ErrorBase;        // counters at the last ClearCommError
        int ModemBase = 0;
        bool ReadSinceReport = true; // a Read came after the last EV_RXCHAR
        int ReportedCount = 0;       // bytes waiting when EV_RXCHAR was last reported
        bool Lost = false;
        bool IoErrorPending = false;
        TLatencySaved Latency; // put back at close
    };

    static bool ReadCounters(TPortHandle port, TCounters& counters);
    std::uint32_t LineEvents(TPortHandle port, TPortInfo& info);

    TPosixSerialOptions m_options;
    std::mutex m_mutex;
    std::map<TPortHandle, TPortInfo> m_ports;
    bool m_keepPortsHeld = false;
};
