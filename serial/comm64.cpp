/*
 * Drives one serial port through an ISerialPlatform. Open tries the name as given and then under
 * /dev/, sets the timeouts and the four line settings, and starts a TC32Thread whose event
 * deliveries HandleCommEvent passes to the assigned handlers. State, handle and settings sit under
 * m_mutex, while m_transferMutex keeps a read or write apart from purging and closing the handle.
 * Read and Write share Transfer, which counts transfers that move nothing and closes the port
 * after too many in a row. An event thread that Close cannot join is parked in m_retired.
 */
#include "serial/comm64.h"

#include <algorithm>
#include <limits>

namespace {

// Written as the first field of the timeouts on each open, with every other field zero.
constexpr std::uint32_t ReadIntervalTimeoutMs = 250;
// The port closes on the fourth transfer in a row that moves nothing, since the count must exceed
// three.
constexpr int MaxFailCount = 3;

// A negative buffer size gives a zero queue size; for example, -1 gives 0.
std::uint32_t QueueSize(int size) {
    return static_cast<std::uint32_t>(std::max(size, 0));
}

// Caps driver counts for the int-taking handlers; for example, 0xFFFFFFFF becomes 2147483647.
int ClampToInt(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

} // namespace

TComm64::TComm64(ISerialPlatform& platform, IMainThread& mainThread)
    : m_platform(platform), m_mainThread(mainThread) {}

TComm64::~TComm64() {
    Close();
    JoinRetired();
}

TBaudRate TComm64::BaudRate() const {
    std::lock_guard lock(m_mutex);
    return m_baudRate;
}

TParity TComm64::Parity() const {
    std::lock_guard lock(m_mutex);
    return m_parity;
}

TStopbits TComm64::Stopbits() const {
    std::lock_guard lock(m_mutex);
    return m_stopbits;
}

TDatabits TComm64::Databits() const {
    std::lock_guard lock(m_mutex);
    return m_databits;
}

// The value is stored even on a closed port, and Open later applies all four settings; on an open
// port only this field is rewritten.
void TComm64::SetBaudRate(TBaudRate value) {
    std::lock_guard lock(m_mutex);
    m_baudRate = value;
    ApplyLineField(TLineField::Baud);
}

void TComm64::SetParity(TParity value) {
    std::lock_guard lock(m_mutex);
    m_parity = value;
    ApplyLineField(TLineField::Parity);
}

void TComm64::SetStopbits(TStopbits value) {
    std::lock_guard lock(m_mutex);
    m_stopbits = value;
    ApplyLineField(TLineField::Stopbits);
}

void TComm64::SetDatabits(TDatabits value) {
    std::lock_guard lock(m_mutex);
    m_databits = value;
    ApplyLineField(TLineField::Databits);
}

// Must be called with m_mutex held, as every caller here does, since it reads m_state, m_handle
// and the settings without locking.
void TComm64::ApplyLineField(TLineField field) {
    if (m_state != TPortState::Open) {
        return;
    }
    // Exactly one field changes; the rest stays as the driver reports it. Without a
    // report there is nothing sound to write back.
    TDcb dcb;
    if (!m_platform.GetCommState(m_handle, dcb)) {
        return;
    }
    switch (field) {
    case TLineField::Baud:
        dcb.BaudRate = BaudRateValue(m_baudRate);
        break;
    case TLineField::Parity:
        dcb.Parity = ParityValue(m_parity);
        break;
    case TLineField::Stopbits:
        dcb.StopBits = StopbitsValue(m_stopbits);
        break;
    case TLineField::Databits:
        dcb.ByteSize = DatabitsValue(m_databits);
        break;
    }
    m_platform.SetCommState(m_handle, dcb);
}

bool TComm64::Open() {
    {
        std::lock_guard lock(m_mutex);
        // A new opening starts with a zero failure count.
        m_failCount = 0;
    }
    try {
        for (;;) {
            // Runs outside the lock because Close takes m_mutex itself and may join the event
            // thread.
            Close();
            const std::string name = DeviceName.Get();
            std::lock_guard lock(m_mutex);
            if (m_state == TPortState::Open) {
                continue; // another thread opened it meanwhile: that opening ends too
            }
            // A name such as ttyUSB0 that fails as given is tried again as /dev/ttyUSB0.
            TOpenResult opened = m_platform.OpenPort(name);
            if (opened.Handle == InvalidPortHandle) {
                const TOpenError first = opened.Error;
                const TLockOwner firstOwner = opened.Owner;
                opened = m_platform.OpenPort("/dev/" + name);
                // "Not found" under the plain name says nothing; any other first
                // reason (busy, no permission) is the one the user needs to hear.
                if (opened.Handle == InvalidPortHandle && first != TOpenError::NotFound) {
                    opened.Error = first;
                    opened.Owner = firstOwner;
                }
            }
            if (opened.Handle == InvalidPortHandle) {
                m_state = TPortState::NotOpen;
                m_handle = InvalidPortHandle;
                // A failure for which the platform gives no reason is reported as Other, so
                // LastOpenError is not None after this path.
                m_lastOpenError = opened.Error == TOpenError::None ? TOpenError::Other : opened.Error;
                m_lastOpenOwner = opened.Owner;
                return false;
            }
            m_handle = opened.Handle;
            // Set to Open before the setup because ApplyLineField writes only to an open port.
            m_state = TPortState::Open;
            try {
                m_platform.SetupComm(m_handle, QueueSize(ReadBufferSize.Get()),
                                     QueueSize(WriteBufferSize.Get()));
                TCommTimeouts timeouts;
                m_platform.GetCommTimeouts(m_handle, timeouts);
                timeouts = TCommTimeouts{ReadIntervalTimeoutMs, 0, 0, 0, 0};
                m_platform.SetCommTimeouts(m_handle, timeouts);
                ApplyLineField(TLineField::Baud);
                ApplyLineField(TLineField::Parity);
                ApplyLineField(TLineField::Stopbits);
                ApplyLineField(TLineField::Databits);
                // The event thread starts only after the line is set up; its deliveries go to
                // HandleCommEvent.
                m_thread = std::make_unique<TC32Thread>(
                    m_platform, m_mainThread, m_handle, MonitorEvents.Get(),
                    [this](TC32Thread& sender, std::uint32_t mask) { HandleCommEvent(sender, mask); });
            } catch (...) {
                // Nothing else knows the handle yet: give it back before reporting.
                m_platform.ClosePort(m_handle);
                m_state = TPortState::NotOpen;
                m_handle = InvalidPortHandle;
                m_lastOpenError = TOpenError::Other;
                return false;
            }
            m_lastOpenError = TOpenError::None;
            m_lastOpenOwner = {};
            return true;
        }
    } catch (...) {
        // An exception outside the setup block, for example from Close or the platform's OpenPort,
        // returns false and leaves m_lastOpenError as it was.
        return false;
    }
}

void TComm64::Close() {
    JoinRetired();
    std::unique_ptr<TC32Thread> thread;
    TPortHandle handle = InvalidPortHandle;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != TPortState::Open) {
            return;
        }
        // State, handle and thread are taken under the lock, so a Transfer or a delivery that
        // comes later finds the port closed before the handle is released.
        m_state = TPortState::Closed;
        handle = m_handle;
        m_handle = InvalidPortHandle;
        thread = std::move(m_thread);
    }
    bool joined = true;
    if (thread) {
        thread->StopWaiting();
        thread->Terminate();
        // From inside one of its deliveries the thread is waiting for us: it ends
        // when the delivery returns and touches the port no more, so the handle can
        // go now and the join waits for the next Open, Close or the destructor.
        joined = !thread->IsDeliveringHere();
        if (joined) {
            thread->Join();
        }
    }
    {
        // Holding the transfer lock means no Read or Write is using the handle while the receive
        // queue is purged and the handle is closed.
        std::lock_guard transfer(m_transferMutex);
        m_platform.PurgeComm(handle, comm::PURGE_RXABORT | comm::PURGE_RXCLEAR);
        m_platform.ClosePort(handle);
    }
    if (thread && !joined) {
        std::lock_guard lock(m_mutex);
        m_retired.push_back(std::move(thread));
    }
}

void TComm64::JoinRetired() {
    std::vector<std::unique_ptr<TC32Thread>> finished;
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::unique_ptr<TC32Thread>> waiting;
        // Threads still inside a delivery on the calling thread stay retired; the others move to
        // finished.
        for (auto& thread : m_retired) {
            (thread->IsDeliveringHere() ? waiting : finished).push_back(std::move(thread));
        }
        m_retired = std::move(waiting);
    }
    finished.clear(); // each destructor joins its thread
}

bool TComm64::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_state == TPortState::Open;
}

TOpenError TComm64::LastOpenError() const {
    std::lock_guard lock(m_mutex);
    return m_lastOpenError;
}

TLockOwner TComm64::LastOpenOwner() const {
    std::lock_guard lock(m_mutex);
    return m_lastOpenOwner;
}

int TComm64::FailCount() const {
    std::lock_guard lock(m_mutex);
    return m_failCount;
}

int TComm64::Read(std::uint8_t* buffer, int count) {
    return Transfer(false, buffer, nullptr, count, -1);
}

int TComm64::Write(const std::uint8_t* buffer, int count) {
    return Transfer(true, nullptr, buffer, count, -2);
}

int TComm64::Transfer(bool write, std::uint8_t* readBuffer, const std::uint8_t* writeBuffer, int count,
                      int tooSmall) {
    // A count below one is refused before any lock is taken: Read returns -1 and Write -2, and the
    // failure count stays as it is.
    if (count < 1) {
        return tooSmall;
    }
    int result = -1;
    bool closeNow = false;
    try {
        std::lock_guard transfer(m_transferMutex);
        TPortHandle handle = InvalidPortHandle;
        {
            std::lock_guard lock(m_mutex);
            if (m_state == TPortState::Open) {
                handle = m_handle;
            }
        }
        // A closed port starts no transfer: the result stays -1 and counts as a failure.
        if (handle != InvalidPortHandle) {
            const auto size = static_cast<std::size_t>(count);
            const std::ptrdiff_t moved = write ? m_platform.Write(handle, writeBuffer, size)
                                               : m_platform.Read(handle, readBuffer, size);
            // A report of more bytes than asked is cut to count, and any negative report gives -1;
            // for example, 300 moved with a count of 256 gives 256.
            result = moved < 0 ? -1 : static_cast<int>(std::min<std::ptrdiff_t>(moved, count));
        }
        std::lock_guard lock(m_mutex);
        // A result of 0 or -1 adds one; for example, four empty reads in a row bring the count to
        // 4, which is above MaxFailCount, and the port closes.
        m_failCount = result > 0 ? 0 : m_failCount + 1;
        closeNow = m_failCount > MaxFailCount;
    } catch (...) {
    }
    if (closeNow) {
        // Called after both locks are released, because Close takes them itself.
        Close();
    }
    return result;
}

// Needs m_mutex held. A delivery counts only if it comes from the thread of the present opening,
// so a late event from a retired thread is ignored.
bool TComm64::IsCurrentOpening(const TC32Thread& sender) const {
    return m_state == TPortState::Open && m_thread.get() == &sender;
}

void TComm64::HandleCommEvent(TC32Thread& sender, std::uint32_t mask) {
    try {
        TPortHandle handle = InvalidPortHandle;
        {
            std::lock_guard lock(m_mutex);
            if (!IsCurrentOpening(sender)) {
                return;
            }
            handle = m_handle;
        }
        // A handler may close the port (the receive path does, through Read): the
        // rest of the delivery is then for a port that is gone.
        auto stillOpen = [&] {
            std::lock_guard lock(m_mutex);
            return IsCurrentOpening(sender);
        };

        std::uint32_t errors = 0;
        TComStat stat;
        // Read once per delivery, before any handler runs; the receive, DSR and error handlers all
        // use these values.
        m_platform.ClearCommError(handle, errors, stat);

        // Calls one handler when its bit is set and it is assigned; false when the
        // delivery must end because the port closed under it.
        auto step = [&](std::uint32_t bit, bool assigned, auto&& call) {
            if ((mask & bit) == 0 || !assigned) {
                return true;
            }
            // When call returns false, its handler was not called and the delivery goes on without
            // a check; after a handler has run, the delivery goes on only while this opening is
            // still open.
            return !call() || stillOpen();
        };
        auto notify = [this](const TNotifyEvent& handler) {
            return [this, &handler] {
                handler(*this);
                return true;
            };
        };
        // Handlers run in a fixed order: receive, flag, CTS, break, DSR, error, ring, RLSD, then
        // transmit-empty. The receive handler gets the size of the input queue.
        if (!step(comm::EV_RXCHAR, bool(OnRxCharSignal), [&] {
                OnRxCharSignal(*this, ClampToInt(stat.cbInQue));
                return true;
            })) {
            return;
        }
        if (!step(comm::EV_RXFLAG, bool(OnRxFlagSignal), notify(OnRxFlagSignal))) {
            return;
        }
        if (!step(comm::EV_CTS, bool(OnCTSSignal), [&] {
                // The status is read only for an assigned handler, which is called
                // only when the driver answers.
                std::uint32_t status = 0;
                if (!m_platform.GetCommModemStatus(handle, status)) {
                    return false;
                }
                OnCTSSignal(*this, (status & comm::MS_CTS_ON) != 0);
                return true;
            })) {
            return;
        }
        if (!step(comm::EV_BREAK, bool(OnBreakSignal), notify(OnBreakSignal))) {
            return;
        }
        if (!step(comm::EV_DSR, bool(OnDSRSignal), [&] {
                // DSR is reported as on when the DSR hold bit is clear.
                OnDSRSignal(*this, (stat.Hold & comm::HOLD_DSR) == 0);
                return true;
            })) {
            return;
        }
        if (!step(comm::EV_ERR, bool(OnErrorSignal), [&] {
                OnErrorSignal(*this, ClampToInt(errors));
                return true;
            })) {
            return;
        }
        if (!step(comm::EV_RING, bool(OnRingSignal), notify(OnRingSignal))) {
            return;
        }
        if (!step(comm::EV_RLSD, bool(OnRLSDSignal), notify(OnRLSDSignal))) {
            return;
        }
        step(comm::EV_TXEMPTY, bool(OnTxEmptySignal), notify(OnTxEmptySignal));
    } catch (...) {
        // A handler's exception ends this delivery; the next one starts afresh.
    }
}
