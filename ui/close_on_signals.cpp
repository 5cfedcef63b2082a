/*
 * Turns SIGTERM and SIGHUP into an ordinary close of one window through a pipe. The handler writes
 * the signal number as one byte into a non-blocking pipe. A notifier on the GUI thread drains the
 * pipe, records the first signal and closes the window. The constructor installs the handlers and
 * keeps the previous ones, and the destructor puts them back along with the old SIGPIPE setting.
 */
#include "ui/close_on_signals.h"

#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler's only way out; a lock-free atomic is safe to read in a handler.
std::atomic<int> g_closePipe{-1};

void OnSignal(int signal) {
    const int fd = g_closePipe.load();
    if (fd >= 0) {
        // errno is saved and restored so the interrupted code never sees write's error. If the
        // pipe is full, the write fails and the byte is dropped, since one byte already waiting is
        // enough.
        const int savedErrno = errno;
        const char code = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &code, 1);
        errno = savedErrno;
    }
}

} // namespace

struct TCloseOnSignals::TSaved {
    struct sigaction term {};
    struct sigaction hup {};
    struct sigaction pipe {};
};

TCloseOnSignals::TCloseOnSignals(QWidget& window) : m_window(window), m_saved(std::make_unique<TSaved>()) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &m_saved->pipe);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the signals keep their default effect
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    g_closePipe.store(m_writeFd);
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char code = 0;
        while (::read(m_readFd, &code, 1) == 1) {
            // Only the first signal is kept; later bytes are read just to empty the pipe.
            if (m_received == 0) {
                m_received = static_cast<unsigned char>(code);
            }
        }
        m_window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the kind ends the program even if the orderly way hangs.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &action, &m_saved->term);
    sigaction(SIGHUP, &action, &m_saved->hup);
}

TCloseOnSignals::~TCloseOnSignals() {
    if (m_writeFd >= 0) {
        sigaction(SIGTERM, &m_saved->term, nullptr);
        sigaction(SIGHUP, &m_saved->hup, nullptr);
        g_closePipe.store(-1);
        delete m_notifier;
        ::close(m_readFd);
        ::close(m_writeFd);
    }
    sigaction(SIGPIPE, &m_saved->pipe, nullptr);
}
