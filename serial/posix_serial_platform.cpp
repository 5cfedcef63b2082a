/*
 * Implements the serial platform on POSIX ttys behind a comm-style interface. OpenPort gets the
 * descriptor from the process-wide THeldPorts, puts the line into raw mode, lowers latency and
 * flushes old input, then records a TPortInfo in m_ports keyed by descriptor. Later calls look the
 * port up there under m_mutex for its timeouts, event mask, counter baselines and read-report
 * bookkeeping, while the blocking poll, read and write calls run without the lock. WaitCommEvent
 * turns readability, kernel interrupt counters and modem-line changes into EV_ flags, and
 * ClosePort restores latency and hands the descriptor back to THeldPorts.
 */
#include "serial/posix_serial_platform.h"

#include "serial/low_latency.h"
#include "serial/held_ports.h"
#include "serial/termios_mapping.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using TSteady = std::chrono::steady_clock;

// Clamped to 0 through 24 hours, so a passed deadline gives 0 and the result always fits poll's
// int timeout.
int MillisecondsLeft(TSteady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// -1 when FIONREAD fails; otherwise the count of received bytes not yet read.
int BytesWaiting(TPortHandle port) {
    int count = 0;
    return ::ioctl(port, FIONREAD, &count) == 0 ? count : -1;
}

// Only these events come from modem lines, which poll cannot wait on, so only they make
// WaitCommEvent sample periodically.
bool LinesOfInterest(std::uint32_t mask) {
    return (mask & (comm::EV_CTS | comm::EV_DSR | comm::EV_RLSD | comm::EV_RING)) != 0;
}

} // namespace

TPosixSerialPlatform::TPosixSerialPlatform(TPosixSerialOptions options) : m_options(options) {}

TOpenError TPosixSerialPlatform::OpenErrorFromErrno(int error) {
    return OpenErrorOfErrno(error);
}

TPosixSerialPlatform::~TPosixSerialPlatform() {
    KeepPortsHeld(false);
}

std::string DefaultLockDirectory() {
    // The environment variable, when set, replaces the default lock folder.
    const char* chosen = std::getenv("KESTOFLASH_LOCK_DIR");
    return chosen != nullptr ? std::string(chosen) : std::string("/run/lock");
}

TOpenResult TPosixSerialPlatform::OpenPort(const std::string& path) {
    bool keep = false;
    {
        std::lock_guard lock(m_mutex);
        // The flag is copied under the lock so that m_mutex is not held while THeldPorts opens the
        // port.
        keep = m_keepPortsHeld;
    }
    const THeldPorts::TOpened opened =
        THeldPorts::Process().Open(path, m_options.LockDirectory, keep ? this : nullptr);
    if (opened.Handle < 0) {
        // The error and the current owner from THeldPorts are passed on unchanged.
        return {InvalidPortHandle, opened.Error, opened.Owner};
    }
    const int fd = opened.Handle;
    // Every failure after the open hands the descriptor back to THeldPorts; no m_ports entry
    // exists yet to remove.
    auto fail = [fd](TOpenError error) {
        THeldPorts::Process().Close(fd);
        return TOpenResult{InvalidPortHandle, error, {}};
    };
    termios line{};
    // tcgetattr fails on a descriptor that is not a terminal.
    if (::tcgetattr(fd, &line) != 0) {
        return fail(TOpenError::NotASerialPort);
    }
    MakeRawLine(line);
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        return fail(TOpenError::Other);
    }
    const TLatencySaved latency = LowerLatency(fd);
    // A real line loses what arrives while nobody has the port open; a pty or an
    // adapter's buffer keeps it, and so does a port held between openings. A late
    // answer to the last run's final command must not pass for the first answer of
    // the next run.
    (void)::tcflush(fd, TCIFLUSH);

    TPortInfo info;
    // The rate is read back from the line, and a value below 50 is raised to 50, so the stall time
    // in Write never divides by zero.
    info.BitsPerSecond = std::max<std::uint32_t>(SpeedValue(cfgetospeed(&line)), 50);
    // Both baselines start from one snapshot. EventBase moves in WaitCommEvent and SetCommMask,
    // and ErrorBase only in ClearCommError, so each reports changes since its own last look.
    // Without counters both keep their defaults and are not consulted.
    info.HasCounters = ReadCounters(fd, info.EventBase);
    info.ErrorBase = info.EventBase;
    // A pty has no modem lines, so this fails there and line sampling stays off.
    info.HasModemLines = ::ioctl(fd, TIOCMGET, &info.ModemBase) == 0;
    info.Latency = latency;
    std::lock_guard lock(m_mutex);
    m_ports[fd] = info;
    return {fd, TOpenError::None, {}};
}

// The open handles are gathered under the lock, and THeldPorts is called after it is released; the
// destructor uses this with false.
void TPosixSerialPlatform::KeepPortsHeld(bool keep) {
    std::set<int> open;
    {
        std::lock_guard lock(m_mutex);
        m_keepPortsHeld = keep;
        for (const auto& [handle, info] : m_ports) {
            open.insert(handle);
        }
    }
    THeldPorts::Process().Keep(this, keep, open);
}

void TPosixSerialPlatform::ClosePort(TPortHandle port) {
    TLatencySaved latency;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_ports.find(port); it != m_ports.end()) {
            latency = it->second.Latency;
        }
        // A handle not in m_ports leaves the default record, for which RestoreLatency does
        // nothing.
        m_ports.erase(port);
    }
    // Latency is restored while the descriptor is still open, before THeldPorts takes it back.
    RestoreLatency(port, latency);
    THeldPorts::Process().Close(port);
}

bool TPosixSerialPlatform::SetupComm(TPortHandle, std::uint32_t, std::uint32_t) {
    // The tty layer's queues have a fixed size; there is nothing to ask for.
    return true;
}

bool TPosixSerialPlatform::GetCommTimeouts(TPortHandle port, TCommTimeouts& timeouts) {
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    if (it == m_ports.end()) {
        return false;
    }
    timeouts = it->second.Timeouts;
    return true;
}

bool TPosixSerialPlatform::SetCommTimeouts(TPortHandle port, const TCommTimeouts& timeouts) {
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    if (it == m_ports.end()) {
        return false;
    }
    it->second.Timeouts = timeouts;
    return true;
}

bool TPosixSerialPlatform::GetCommState(TPortHandle port, TDcb& dcb) {
    termios line{};
    if (::tcgetattr(port, &line) != 0) {
        return false;
    }
    // Reads the live line settings every time; nothing is cached in m_ports.
    dcb = DcbFromTermios(line);
    return true;
}

bool TPosixSerialPlatform::SetCommState(TPortHandle port, const TDcb& dcb) {
    termios before{};
    if (::tcgetattr(port, &before) != 0) {
        return false;
    }
    termios wanted = before;
    // A DCB that DcbToTermios cannot express leaves the port untouched.
    if (!DcbToTermios(dcb, wanted)) {
        return false;
    }
    // tcsetattr succeeds when any part was applied; only the read-back tells whether
    // the driver took all of it. A partial setting is undone.
    constexpr tcflag_t lineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    termios applied{};
    const bool ok = ::tcsetattr(port, TCSANOW, &wanted) == 0 && ::tcgetattr(port, &applied) == 0 &&
                    (applied.c_cflag & lineBits) == (wanted.c_cflag & lineBits) &&
                    cfgetospeed(&applied) == cfgetospeed(&wanted) &&
                    cfgetispeed(&applied) == cfgetispeed(&wanted);
    if (!ok) {
        (void)::tcsetattr(port, TCSANOW, &before);
        return false;
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    if (it != m_ports.end()) {
        // Only the rate is kept, for the stall time in Write; a port missing from m_ports still
        // has its line set.
        it->second.BitsPerSecond = dcb.BaudRate;
    }
    return true;
}

bool TPosixSerialPlatform::SetCommMask(TPortHandle port, std::uint32_t mask) {
    std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    if (it == m_ports.end()) {
        return false;
    }
    TPortInfo& info = it->second;
    // Setting a mask moves both event baselines to now, so changes from before the call are not
    // reported by the next wait.
    info.Mask = mask;
    if (info.HasCounters) {
        ReadCounters(port, info.EventBase);
    }
    if (info.HasModemLines) {
        (void)::ioctl(port, TIOCMGET, &info.ModemBase);
    }
    return true;
}

bool TPosixSerialPlatform::ReadCounters(TPortHandle port, TCounters& counters) {
    serial_icounter_struct icount{};
    if (::ioctl(port, TIOCGICOUNT, &icount) != 0) {
        return false;
    }
    // The aggregate initializer depends on TCounters declaring its fields in this order.
    counters = {icount.cts,     icount.dsr,    icount.rng, icount.dcd,        icount.frame,
                icount.overrun, icount.parity, icount.brk, icount.buf_overrun};
    return true;
}

// Counters catch a line that changed and changed back between looks, which the TIOCMGET snapshot
// cannot see; both may flag the same event. Each call moves the baselines it used forward, so a
// change is reported once.
std::uint32_t TPosixSerialPlatform::LineEvents(TPortHandle port, TPortInfo& info) {
    std::uint32_t found = 0;
    TCounters now;
    if (info.HasCounters && ReadCounters(port, now)) {
        const TCounters& was = info.EventBase;
        if (now.Brk != was.Brk) {
            found |= comm::EV_BREAK;
        }
        if (now.Frame != was.Frame || now.Overrun != was.Overrun || now.Parity != was.Parity ||
            now.BufOverrun != was.BufOverrun) {
            found |= comm::EV_ERR;
        }
        if (now.Cts != was.Cts) {
            found |= comm::EV_CTS;
        }
        if (now.Dsr != was.Dsr) {
            found |= comm::EV_DSR;
        }
        if (now.Dcd != was.Dcd) {
            found |= comm::EV_RLSD;
        }
        if (now.Rng != was.Rng) {
            found |= comm::EV_RING;
        }
        info.EventBase = now;
    }
    int lines = 0;
    if (info.HasModemLines && ::ioctl(port, TIOCMGET, &lines) == 0) {
        const int changed = lines ^ info.ModemBase;
        if ((changed & TIOCM_CTS) != 0) {
            found |= comm::EV_CTS;
        }
        if ((changed & TIOCM_DSR) != 0) {
            found |= comm::EV_DSR;
        }
        if ((changed & TIOCM_CD) != 0) {
            found |= comm::EV_RLSD;
        }
        // Keeping only bits that changed and are now set means RI going from 0 to 1 counts as
        // RING, but going from 1 to 0 does not.
        if ((changed & lines & TIOCM_RI) != 0) {
            found |= comm::EV_RING;
        }
        info.ModemBase = lines;
    }
    return found;
}

TWaitResult TPosixSerialPlatform::WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) {
    // events stays 0 unless Events or Lost is returned.
    events = 0;
    for (;;) {
        std::uint32_t mask = 0;
        bool readSinceReport = false;
        int reportedCount = 0;
        bool sampleLines = false;
        bool gone = false;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_ports.find(port);
            // Lost is set on hang-up; from then on, waits only block until the stop handle fires.
            gone = it == m_ports.end() || it->second.Lost;
            if (!gone) {
                mask = it->second.Mask;
                readSinceReport = it->second.ReadSinceReport;
                reportedCount = it->second.ReportedCount;
                sampleLines = it->second.HasModemLines && LinesOfInterest(mask);
            }
        }
        if (gone) {
            // Nothing left to wait for on this port (a loss is reported once).
            WaitStop(stop);
            return TWaitResult::Stopped;
        }
        const bool wantBytes = (mask & comm::EV_RXCHAR) != 0;
        const int pending = wantBytes ? BytesWaiting(port) : 0;
        // Bytes that were reported and not read keep the port readable: waiting on
        // that would spin, so until somebody reads, only more bytes count. (More than
        // were reported means new ones, also when the report came too early to see all.)
        const bool stale = wantBytes && pending > 0 && !readSinceReport && pending <= reportedCount;
        int timeout = -1;
        // Modem lines are sampled every LinePollMs; with neither lines nor stale bytes the poll
        // has no timeout.
        if (sampleLines) {
            timeout = static_cast<int>(m_options.LinePollMs);
        }
        if (stale) {
            const int staleMs = static_cast<int>(m_options.StalePollMs);
            timeout = timeout < 0 ? staleMs : std::min(timeout, staleMs);
        }
        // With events 0 the port still reports POLLHUP, POLLERR and POLLNVAL, so a hang-up is seen
        // even while bytes are stale.
        pollfd fds[2] = {{stop, POLLIN, 0}, {port, static_cast<short>(wantBytes && !stale ? POLLIN : 0), 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A stop wins over anything the port reports in the same poll.
        if (fds[0].revents != 0) {
            return TWaitResult::Stopped;
        }
        std::lock_guard lock(m_mutex);
        const auto it = m_ports.find(port);
        // The port was closed during the poll; the next pass finds it gone and waits for the stop.
        if (it == m_ports.end()) {
            continue;
        }
        TPortInfo& info = it->second;
        // A poll error or hang-up marks the port lost and leaves CE_IOE for ClearCommError; events
        // carries whichever of RXCHAR and ERR the mask asked for.
        if (ready < 0 || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            info.Lost = true;
            info.IoErrorPending = true;
            events = mask & (comm::EV_RXCHAR | comm::EV_ERR);
            return TWaitResult::Lost;
        }
        std::uint32_t found = LineEvents(port, info);
        // With stale bytes POLLIN was not watched, so new bytes show only as a larger count than
        // before the poll.
        if ((fds[1].revents & POLLIN) != 0 || (stale && BytesWaiting(port) > pending)) {
            found |= comm::EV_RXCHAR;
        }
        found &= mask;
        if (found != 0) {
            if ((found & comm::EV_RXCHAR) != 0) {
                info.ReadSinceReport = false;
                // The bytes waiting at report time become the stale threshold for the next wait.
                info.ReportedCount = std::max(BytesWaiting(port), 0);
            }
            events = found;
            // When nothing in the mask changed, as on a sampling timeout, the loop polls again.
            return TWaitResult::Events;
        }
    }
}

bool TPosixSerialPlatform::ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) {
    errors = 0;
    stat = TComStat{};
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ports.find(port);
        if (it != m_ports.end()) {
            TPortInfo& info = it->second;
            TCounters now;
            if (info.HasCounters && ReadCounters(port, now)) {
                // A separate baseline from WaitCommEvent's, so events already reported there are
                // still reported here as errors.
                const TCounters& was = info.ErrorBase;
                if (now.Frame != was.Frame) {
                    errors |= comm::CE_FRAME;
                }
                if (now.Overrun != was.Overrun) {
                    errors |= comm::CE_OVERRUN;
                }
                if (now.Parity != was.Parity) {
                    errors |= comm::CE_RXPARITY;
                }
                if (now.BufOverrun != was.BufOverrun) {
                    errors |= comm::CE_RXOVER;
                }
                if (now.Brk != was.Brk) {
                    errors |= comm::CE_BREAK;
                }
                info.ErrorBase = now;
            }
            // The I/O error of a lost port is reported once and then cleared.
            if (info.IoErrorPending) {
                errors |= comm::CE_IOE;
                info.IoErrorPending = false;
            }
        }
    }
    // A port that hung up may not answer these any more; its error is known already.
    const int waiting = BytesWaiting(port);
    if (waiting < 0) {
        return false;
    }
    stat.cbInQue = static_cast<std::uint32_t>(waiting);
    int unsent = 0;
    // A failing TIOCOUTQ or an empty output queue leaves cbOutQue at 0.
    if (::ioctl(port, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
        stat.cbOutQue = static_cast<std::uint32_t>(unsent);
    }
    return true;
}

bool TPosixSerialPlatform::GetCommModemStatus(TPortHandle port, std::uint32_t& status) {
    int lines = 0;
    if (::ioctl(port, TIOCMGET, &lines) != 0) {
        return false; // a pty has no modem lines (ENOTTY)
    }
    status = 0;
    if ((lines & TIOCM_CTS) != 0) {
        status |= comm::MS_CTS_ON;
    }
    if ((lines & TIOCM_DSR) != 0) {
        status |= comm::MS_DSR_ON;
    }
    if ((lines & TIOCM_RI) != 0) {
        status |= comm::MS_RING_ON;
    }
    if ((lines & TIOCM_CD) != 0) {
        status |= comm::MS_RLSD_ON;
    }
    return true;
}

std::ptrdiff_t TPosixSerialPlatform::Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) {
    TCommTimeouts timeouts;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ports.find(port);
        if (it == m_ports.end()) {
            return -1;
        }
        // Set before reading, so the next WaitCommEvent watches readability again even if this
        // read gets nothing.
        it->second.ReadSinceReport = true;
        timeouts = it->second.Timeouts;
    }
    // The read ends when count bytes are in, when the line stays quiet for the
    // interval time-out, or at the total time-out. Unlike a driver that waits
    // without end for the first byte, the interval bounds that wait too.
    const std::uint64_t totalMs =
        std::uint64_t{timeouts.ReadTotalTimeoutMultiplier} * count + timeouts.ReadTotalTimeoutConstant;
    // Example: multiplier 10, constant 100 and count 16 give 260 ms; the product is taken in 64
    // bits, and the deadline is capped at 24 hours.
    const auto deadline =
        TSteady::now() + std::chrono::milliseconds(std::min<std::uint64_t>(totalMs, 86400000));
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(port, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            break; // hang-up: no more bytes will come
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            // An error with nothing read gives -1; after some bytes, the partial count is
            // returned.
            if (got == 0) {
                return -1;
            }
            break;
        }
        // With ReadIntervalTimeout 0 the wait is 0 and the read returns what was already there;
        // with totalMs 0 no deadline applies and only the interval bounds each wait.
        int waitMs = static_cast<int>(std::min<std::uint32_t>(timeouts.ReadIntervalTimeout, 86400000));
        if (totalMs != 0) {
            waitMs = std::min(waitMs, MillisecondsLeft(deadline));
        }
        if (waitMs <= 0) {
            break;
        }
        pollfd fd{port, POLLIN, 0};
        const int ready = ::poll(&fd, 1, waitMs);
        // A quiet interval or a poll error ends the read; EINTR goes back to read.
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            break;
        }
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t TPosixSerialPlatform::Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) {
    std::uint32_t bitsPerSecond = 9600;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ports.find(port);
        if (it == m_ports.end()) {
            return -1;
        }
        // The rate is raised to at least 50 so the divisor below is never zero.
        bitsPerSecond = std::max<std::uint32_t>(it->second.BitsPerSecond, 50);
    }
    // The write returns once the driver has taken every byte; it does not wait for
    // them to leave the wire (tcdrain), which could block without bound on a stalled
    // line. A line that takes nothing for the stall time ends the write.
    const auto stall = std::chrono::milliseconds(m_options.WriteStallMs + 256ULL * 10 * 1000 / bitsPerSecond);
    // The stall time is WriteStallMs plus the time 256 bytes of 10 bits take: at 9600 bit/s that
    // adds 256*10*1000/9600 = 266 ms.
    auto deadline = TSteady::now() + stall;
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(port, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            // Each accepted chunk restarts the deadline, so a slow line that keeps taking bytes is
            // not cut off.
            deadline = TSteady::now() + stall;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            // A hard error after some bytes returns the count written; with none written it
            // returns -1.
            return written > 0 ? static_cast<std::ptrdiff_t>(written) : -1;
        }
        const int waitMs = MillisecondsLeft(deadline);
        if (waitMs <= 0) {
            break;
        }
        // The poll result is not checked: the loop tries the write again and the deadline ends it.
        pollfd fd{port, POLLOUT, 0};
        (void)::poll(&fd, 1, waitMs);
    }
    return static_cast<std::ptrdiff_t>(written);
}

bool TPosixSerialPlatform::PurgeComm(TPortHandle port, std::uint32_t flags) {
    // The abort and clear flags of a direction both map to a flush of that direction.
    const bool input = (flags & (comm::PURGE_RXABORT | comm::PURGE_RXCLEAR)) != 0;
    const bool output = (flags & (comm::PURGE_TXABORT | comm::PURGE_TXCLEAR)) != 0;
    if (!input && !output) {
        return true;
    }
    // Both directions use TCIOFLUSH, otherwise only the requested queue is flushed.
    return ::tcflush(port, input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH)) == 0;
}

TStopHandle TPosixSerialPlatform::CreateStopHandle() {
    // Non-blocking, so the write in SignalStop does not block when the counter is full.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? InvalidStopHandle : fd;
}

void TPosixSerialPlatform::SignalStop(TStopHandle stop) {
    // Never read back: once signalled it stays readable, like a manual-reset event.
    const std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
}

// Blocks until the stop handle is signalled, retrying after EINTR.
void TPosixSerialPlatform::WaitStop(TStopHandle stop) {
    pollfd fd{stop, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
}

void TPosixSerialPlatform::CloseStopHandle(TStopHandle stop) {
    // The invalid handle is skipped, so closing a handle whose creation failed does nothing.
    if (stop != InvalidStopHandle) {
        ::close(stop);
    }
}
