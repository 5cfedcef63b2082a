#pragma once

#include "serial/open_error.h"
#include "serial/uucp_lock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// The operating-system calls the serial port component is built on. The component
// fixes the order of the calls and what it does with their results; an
// implementation maps each call onto its own system (termios on Linux, a scripted
// fake in the tests). The names and values follow the communications API the
// component was designed against, so the call sequence reads the same everywhere.

using TPortHandle = int;
inline constexpr TPortHandle InvalidPortHandle = -1;
using TStopHandle = int;
inline constexpr TStopHandle InvalidStopHandle = -1;

namespace comm {
// Event bits of SetCommMask / WaitCommEvent.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// Error flags of ClearCommError.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;
inline constexpr std::uint32_t CE_IOE = 0x0400; // the device went away (hang-up)

// Hold flags of TComStat.
inline constexpr std::uint32_t HOLD_CTS = 0x0001;
inline constexpr std::uint32_t HOLD_DSR = 0x0002;

// Modem status bits of GetCommModemStatus.
inline constexpr std::uint32_t MS_CTS_ON = 0x0010;
inline constexpr std::uint32_t MS_DSR_ON = 0x0020;
inline constexpr std::uint32_t MS_RING_ON = 0x0040;
inline constexpr std::uint32_t MS_RLSD_ON = 0x0080;

// PurgeComm flags.
inline constexpr std::uint32_t PURGE_TXABORT = 0x0001;
inline constexpr std::uint32_t PURGE_RXABORT = 0x0002;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// Device control block codes.
inline constexpr std::uint8_t NOPARITY = 0;
inline constexpr std::uint8_t ODDPARITY = 1;
inline constexpr std::uint8_t EVENPARITY = 2;
inline constexpr std::uint8_t MARKPARITY = 3;
inline constexpr std::uint8_t SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t ONE5STOPBITS = 1;
inline constexpr std::uint8_t TWOSTOPBITS = 2;
} // namespace comm

struct TOpenResult {
    TOpenResult() = default;
    TOpenResult(TPortHandle handle, TOpenError error, TLockOwner owner = {})
        : Handle(handle), Error(error), Owner(std::move(owner)) {}

    TPortHandle Handle = InvalidPortHandle;
    TOpenError Error = TOpenError::Other;
    TLockOwner Owner; // Busy: who holds the port, where that can be known
};

struct TCommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// The line parameters of the device control block that the component writes. The
// rest of a driver's settings (flow control, special characters) stay the driver's.
struct TDcb {
    std::uint32_t BaudRate = 0; // bits per second
    std::uint8_t ByteSize = 8;  // data bits
    std::uint8_t Parity = comm::NOPARITY;
    std::uint8_t StopBits = comm::ONESTOPBIT;
};

struct TComStat {
    std::uint32_t Hold = 0;     // HOLD_ flags: transmission waits for a modem line
    std::uint32_t cbInQue = 0;  // bytes received and not yet read
    std::uint32_t cbOutQue = 0; // bytes written and not yet sent
};

enum class TWaitResult {
    Stopped, // the stop handle was signalled
    Events,  // at least one monitored event happened
    Lost,    // the port went away (hang-up, cable pulled): events holds what to report, once
};

class ISerialPlatform {
public:
    virtual ~ISerialPlatform() = default;

    // Opens the port for exclusive use, raw, without becoming its controlling terminal.
    virtual TOpenResult OpenPort(const std::string& path) = 0;
    virtual void ClosePort(TPortHandle port) = 0;
    // While on, a port opened here stays held by this process after ClosePort, so
    // that no other program can take it before the next OpenPort; off lets go of
    // every held port that is not open. A platform without such a hold ignores it.
    virtual void KeepPortsHeld(bool keep) { (void)keep; }

    virtual bool SetupComm(TPortHandle port, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool GetCommTimeouts(TPortHandle port, TCommTimeouts& timeouts) = 0;
    virtual bool SetCommTimeouts(TPortHandle port, const TCommTimeouts& timeouts) = 0;
    virtual bool GetCommState(TPortHandle port, TDcb& dcb) = 0;
    // False when the driver refused the settings; it then keeps its previous ones.
    virtual bool SetCommState(TPortHandle port, const TDcb& dcb) = 0;
    virtual bool SetCommMask(TPortHandle port, std::uint32_t mask) = 0;

    // Blocks until a monitored event happens on the port or the stop handle is
    // signalled. Never returns Events with an empty set, so a caller that loops on
    // it never spins.
    virtual TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) = 0;
    virtual bool ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) = 0;
    virtual bool GetCommModemStatus(TPortHandle port, std::uint32_t& status) = 0;

    // Both return the bytes moved (0 included) or -1 when the transfer failed. Both
    // return within a bounded time, whatever the other end does.
    virtual std::ptrdiff_t Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) = 0;
    virtual std::ptrdiff_t Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) = 0;
    virtual bool PurgeComm(TPortHandle port, std::uint32_t flags) = 0;

    // A manual-reset event: once signalled it stays signalled until closed.
    virtual TStopHandle CreateStopHandle() = 0;
    virtual void SignalStop(TStopHandle stop) = 0;
    virtual void WaitStop(TStopHandle stop) = 0;
    virtual void CloseStopHandle(TStopHandle stop) = 0;
};
