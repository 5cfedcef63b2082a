#pragma once

#include "core/main_thread.h"
#include "serial/comm_thread.h"
#include "serial/comm_types.h"
#include "serial/guarded.h"
#include "serial/open_error.h"
#include "serial/serial_platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TComm64;

using TNotifyEvent = std::function<void(TComm64& sender)>;
using TC32RxCharEvent = std::function<void(TComm64& sender, int count)>;
using TC32StateEvent = std::function<void(TComm64& sender, bool state)>;
using TC32ErrorEvent = std::function<void(TComm64& sender, int errors)>;

// One serial port: opens it by name, sets the line parameters, and runs an event
// thread whose deliveries become calls of the On... events on the main thread.
//
// Threads. Open, Close, Read, Write and the Set... writers may be called from any
// thread. Read and Write are serialised with each other; FailCount and the port
// state are kept under a lock. The On... handlers run on the main thread (through
// IMainThread::Synchronize); assign them before Open or on the main thread.
// Close waits for the event thread to end, except when called from inside a
// delivery (a handler, or a Read that closes the port after its fourth failure):
// that thread then ends right after the delivery returns and is joined by the next
// Open or Close from outside a delivery, or the destructor. A delivery never reaches
// a closed port.
// Do not destroy the component from inside one of its own handlers.
class TComm64 {
public:
    TComm64(ISerialPlatform& platform, IMainThread& mainThread);
    ~TComm64();

    TComm64(const TComm64&) = delete;
    TComm64& operator=(const TComm64&) = delete;

    // Tried as given, then as "/dev/" + name ("ttyUSB0" and "pts/3" work as well as
    // full paths). Takes effect at the next Open, like the three below.
    TGuarded<std::string> DeviceName{"COM2"};
    TGuarded<TC32EventType> MonitorEvents{TC32EventType::All()};
    TGuarded<int> ReadBufferSize{1024};
    TGuarded<int> WriteBufferSize{1024};

    TNotifyEvent OnBreakSignal;
    TC32StateEvent OnCTSSignal;
    TC32StateEvent OnDSRSignal;
    TC32ErrorEvent OnErrorSignal;
    TNotifyEvent OnRingSignal;
    TNotifyEvent OnRLSDSignal;
    TC32RxCharEvent OnRxCharSignal;
    TNotifyEvent OnRxFlagSignal;
    TNotifyEvent OnTxEmptySignal;

    TBaudRate BaudRate() const;
    TParity Parity() const;
    TStopbits Stopbits() const;
    TDatabits Databits() const;
    // Each stores the value and, when the port is open, applies it at once. A value
    // the driver refuses (4 data bits on Linux) leaves the driver's setting.
    void SetBaudRate(TBaudRate value);
    void SetParity(TParity value);
    void SetStopbits(TStopbits value);
    void SetDatabits(TDatabits value);

    bool Open();
    void Close();
    bool IsOpen() const;
    // Why the last Open failed (None after a successful one).
    TOpenError LastOpenError() const;
    // Who holds the port when the last Open failed as busy, where that is known.
    TLockOwner LastOpenOwner() const;

    // Bytes moved, or -1 (Read), -1 or -2 for count < 1 (Write). A fourth transfer
    // in a row that moves no byte closes the port.
    int Read(std::uint8_t* buffer, int count);
    int Write(const std::uint8_t* buffer, int count);
    int FailCount() const;

    // One event delivery; attached to the event thread. Deliveries from any thread
    // but the current opening's, and deliveries to a closed port, are ignored.
    void HandleCommEvent(TC32Thread& sender, std::uint32_t mask);

private:
    enum class TPortState { NotOpen, Open, Closed };
    enum class TLineField { Baud, Parity, Stopbits, Databits };

    int Transfer(bool write, std::uint8_t* readBuffer, const std::uint8_t* writeBuffer, int count,
                 int tooSmall);
    void ApplyLineField(TLineField field); // caller holds m_mutex
    bool IsCurrentOpening(const TC32Thread& sender) const;
    void JoinRetired();

    ISerialPlatform& m_platform;
    IMainThread& m_mainThread;

    mutable std::mutex m_mutex; // everything below but the transfer lock
    TPortState m_state = TPortState::NotOpen;
    TPortHandle m_handle = InvalidPortHandle;
    std::unique_ptr<TC32Thread> m_thread;
    // Threads stopped from inside their own delivery, waiting to be joined.
    std::vector<std::unique_ptr<TC32Thread>> m_retired;
    int m_failCount = 0;
    TOpenError m_lastOpenError = TOpenError::None;
    TLockOwner m_lastOpenOwner;
    TBaudRate m_baudRate = cbr2400;
    TParity m_parity = paNone;
    TStopbits m_stopbits = sb1_0;
    TDatabits m_databits = da8;

    // Held for each platform transfer and for the final close of the handle, so a
    // handle is never closed under a Read or Write that is using it.
    std::mutex m_transferMutex;
};
