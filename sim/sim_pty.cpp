/*
 * Runs the device's end of a pseudo-terminal for the simulator's thread. Open makes the master and
 * slave in raw mode, an eventfd used for stopping and, when it can, an inotify watch on the
 * slave's path. WaitReadable, SleepUntil and Write all poll that eventfd beside the master, so
 * RequestStop from another thread ends whichever of them is blocked. The watch's events keep a
 * count of the tool's opens of the slave, which PeerOpen reports. HangUp closes every descriptor
 * except the eventfd, which only the destructor closes.
 */
#include "sim/sim_pty.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Setting fd to -1 makes a repeat call do nothing, so HangUp can run before the destructor calls
// it again.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

TSimPty::~TSimPty() {
    HangUp();
    CloseFd(m_stop);
}

// If a step after openpty fails, the descriptors already made stay in the members and the
// destructor closes them. The raw settings are best effort: if tcgetattr fails, the slave keeps
// the system's settings.
bool TSimPty::Open(std::string& error) {
    std::array<char, 256> name{};
    if (::openpty(&m_master, &m_slave, name.data(), nullptr, nullptr) != 0) {
        error = ErrnoText("openpty");
        return false;
    }
    m_path = name.data();
    // Raw from the start: a cooked slave would echo the tool's bytes back to it and
    // hold them until a newline. The tool applies its own settings on top.
    termios settings{};
    if (::tcgetattr(m_slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(m_slave, TCSANOW, &settings);
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Nothing ever reads this counter. Once RequestStop has written to it, it stays readable, so
    // every later wait, sleep or write sees the stop at once.
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        error = ErrnoText("eventfd");
        return false;
    }
    // The watch is optional. Without inotify, or when the watch cannot be added, m_watch is -1 and
    // PeerOpen always answers true.
    m_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_watch >= 0 && ::inotify_add_watch(m_watch, m_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        CloseFd(m_watch);
    }
    return true;
}

void TSimPty::RequestStop() {
    if (m_stop >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
    }
}

int TSimPty::PollTimeoutMs(TClock::time_point deadline) const {
    if (deadline == TClock::time_point::max()) {
        return -1;
    }
    // Rounded up so that a wait never ends early: 2.3 ms left gives 3. A past deadline gives 0,
    // and a long wait is capped at 60000 ms, after which the caller's loop polls again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 60000));
}

void TSimPty::TakeOpenEvents() {
    if (m_watch < 0) {
        return;
    }
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(m_watch, buffer.data(), buffer.size());
        if (got <= 0) {
            return;
        }
        // Each record is an inotify_event header followed by len bytes of name. The header is
        // copied out because pos need not stay aligned once len has been added to it.
        for (std::size_t pos = 0; pos + sizeof(inotify_event) <= std::size_t(got);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + pos, sizeof event);
            if ((event.mask & IN_OPEN) != 0) {
                ++m_peerOpens;
            }
            // A close with no counted open is passed over, so the count never goes below zero.
            // Only the close that brings the count to zero flushes.
            if ((event.mask & IN_CLOSE) != 0 && m_peerOpens > 0 && --m_peerOpens == 0 && m_slave >= 0) {
                // Whatever the tool left unread would be gone on a real line.
                ::tcflush(m_slave, TCIFLUSH);
            }
            pos += sizeof(inotify_event) + event.len;
        }
    }
}

bool TSimPty::PeerOpen() {
    if (m_watch < 0) {
        return true;
    }
    TakeOpenEvents();
    return m_peerOpens > 0;
}

TSimWait TSimPty::WaitReadable(TClock::time_point deadline) {
    for (;;) {
        std::array<pollfd, 3> fds = {{{m_stop, POLLIN, 0}, {m_master, POLLIN, 0}, {m_watch, POLLIN, 0}}};
        const nfds_t count = m_watch >= 0 ? 3 : 2;
        const int ready = ::poll(fds.data(), count, PollTimeoutMs(deadline));
        // On EINTR every revents is still 0, so the loop only checks the deadline and then polls
        // again.
        if (ready < 0 && errno != EINTR) {
            return TSimWait::Stopped;
        }
        // The stop is checked before the data, so a requested stop wins over bytes that are
        // waiting.
        if (fds[0].revents != 0) {
            return TSimWait::Stopped;
        }
        if (fds[2].revents != 0) {
            TakeOpenEvents();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return TSimWait::Readable;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            // Not expected while the sim holds the slave; do not spin on it.
            if (!SleepUntil(TClock::now() + std::chrono::milliseconds(10))) {
                return TSimWait::Stopped;
            }
        }
        if (deadline != TClock::time_point::max() && TClock::now() >= deadline) {
            return TSimWait::Timeout;
        }
    }
}

// The master is nonblocking: with nothing there, read fails with EAGAIN, which gives 0 like any
// other error.
std::size_t TSimPty::Read(std::span<std::uint8_t> buffer) {
    const ssize_t got = ::read(m_master, buffer.data(), buffer.size());
    return got > 0 ? std::size_t(got) : 0;
}

// ppoll takes nanoseconds, so line pacing is not rounded to whole milliseconds. A timeout or EINTR
// loops until the time is reached; only the stop eventfd ends the sleep early.
bool TSimPty::SleepUntil(TClock::time_point when) {
    for (;;) {
        const auto left = when - TClock::now();
        if (left <= TClock::duration::zero()) {
            return true;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd stop{m_stop, POLLIN, 0};
        const int ready = ::ppoll(&stop, 1, &timeout, nullptr);
        if (ready > 0) {
            return false;
        }
    }
}

// Each partial write moves the span on and restarts the one-second clock. Only a stop yields
// false, so a dropped remainder still reports true.
bool TSimPty::Write(std::span<const std::uint8_t> bytes) {
    constexpr auto kReaderPatience = std::chrono::seconds(1);
    auto lastProgress = TClock::now();
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_master, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(std::size_t(written));
            lastProgress = TClock::now();
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN) {
            return true; // the line is gone; nothing to send to
        }
        if (TClock::now() - lastProgress > kReaderPatience) {
            return true;
        }
        std::array<pollfd, 2> fds = {{{m_stop, POLLIN, 0}, {m_master, POLLOUT, 0}}};
        ::poll(fds.data(), fds.size(), 50);
        if (fds[0].revents != 0) {
            return false;
        }
    }
    return true;
}

// With master and slave both closed, the tool's own open of the slave sees the hang-up. m_stop
// stays open so that RequestStop still works.
void TSimPty::HangUp() {
    CloseFd(m_watch);
    CloseFd(m_slave);
    CloseFd(m_master);
}
