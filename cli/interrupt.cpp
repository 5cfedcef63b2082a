#include "cli/interrupt.h"

#include "cli/exit_codes.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

void TInterrupt::Request(int signal) {
    int none = 0;
    m_signal.compare_exchange_strong(none, signal);
    m_requested.store(true);
    // Called under the lock, so that once SetWaker({}) has returned no call into
    // the waker's owner is still under way and the owner may go away.
    std::lock_guard lock(m_mutex);
    if (m_waker) {
        m_waker();
    }
}

void TInterrupt::SetWaker(std::function<void()> waker) {
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

namespace {

// The handler's only way out; a lock-free atomic is safe to read in a handler.
std::atomic<int> g_signalPipe{-1};

void OnSignal(int signal) {
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const char code = static_cast<char>(signal);
        const int savedErrno = errno;
        [[maybe_unused]] const ssize_t written = write(fd, &code, 1);
        errno = savedErrno;
    }
}

} // namespace

struct TSignalRoute::TImpl {
    int readFd = -1;
    int writeFd = -1;
    std::thread watcher;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    struct sigaction oldHup {};
    struct sigaction oldPipe {};
};

TSignalRoute::TSignalRoute(TInterrupt& interrupt) : m_impl(std::make_unique<TImpl>()) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &m_impl->oldPipe);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return; // without the pipe Ctrl-C keeps its default effect
    }
    m_impl->readFd = fds[0];
    m_impl->writeFd = fds[1];
    g_signalPipe.store(fds[1]);
    m_impl->watcher = std::thread([readFd = fds[0], &interrupt] {
        for (;;) {
            char code = 0;
            const ssize_t n = read(readFd, &code, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || code == 0) {
                return; // the route is being taken down
            }
            interrupt.Request(static_cast<unsigned char>(code));
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program even if the orderly stop hangs.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &m_impl->oldInt);
    sigaction(SIGTERM, &action, &m_impl->oldTerm);
    sigaction(SIGHUP, &action, &m_impl->oldHup);
}

TSignalRoute::~TSignalRoute() {
    if (m_impl->writeFd >= 0) {
        sigaction(SIGINT, &m_impl->oldInt, nullptr);
        sigaction(SIGTERM, &m_impl->oldTerm, nullptr);
        sigaction(SIGHUP, &m_impl->oldHup, nullptr);
        g_signalPipe.store(-1);
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = write(m_impl->writeFd, &stop, 1);
        m_impl->watcher.join();
        close(m_impl->readFd);
        close(m_impl->writeFd);
    }
    sigaction(SIGPIPE, &m_impl->oldPipe, nullptr);
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        break;
    }
    return "signal " + std::to_string(signal);
}

TExitCode ExitCodeForSignal(int signal) {
    switch (signal) {
    case SIGHUP:
        return TExitCode::HungUp;
    case SIGTERM:
        return TExitCode::Terminated;
    default:
        break;
    }
    return TExitCode::Interrupted;
}
