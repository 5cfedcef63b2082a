/*
 * Two consoles: the real one writes through descriptor buffers to standard output and error, tells
 * which of them failed, and reads answers byte by byte so that an interrupt is seen within about
 * 100 ms; the scripted one hands out queued lines in order.
 */
#include "cli/console.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

TStdConsole::TStdConsole()
    : m_outBuffer(STDOUT_FILENO, "standard output"), m_errBuffer(STDERR_FILENO, "standard error"),
      m_out(&m_outBuffer), m_err(&m_errBuffer) {}

std::ostream& TStdConsole::Out() {
    return m_out;
}

std::ostream& TStdConsole::Err() {
    return m_err;
}

std::vector<std::string> TStdConsole::OutputProblems() const {
    std::vector<std::string> problems;
    for (const TFdOutputBuffer* buffer : {&m_outBuffer, &m_errBuffer}) {
        if (std::string problem = buffer->Problem(); !problem.empty()) {
            problems.push_back(std::move(problem));
        }
    }
    return problems;
}

bool TStdConsole::OutIsTerminal() const {
    return isatty(STDOUT_FILENO) == 1;
}

bool TStdConsole::InIsTerminal() const {
    return isatty(STDIN_FILENO) == 1;
}

// Falls back to 80 columns when standard output is not a terminal or reports a width of zero.
int TStdConsole::TerminalWidth() const {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::optional<std::string> TStdConsole::ReadLine(const TInterrupt& interrupt) {
    // Byte by byte from the descriptor, polling, so that Ctrl-C is noticed while
    // the user has not answered yet.
    std::string line;
    for (;;) {
        if (interrupt.Requested()) {
            return std::nullopt;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // The 100 ms timeout bounds how long a requested interrupt waits to be noticed; a timeout
        // or EINTR loops back to that check.
        const int ready = poll(&in, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        char c = 0;
        // One byte per read, so nothing after the newline is taken from standard input.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of input returns the partial line if any bytes came, else nullopt; a carriage return
        // before the newline stays in the line.
        if (n <= 0) {
            if (line.empty()) {
                return std::nullopt;
            }
            return line;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

std::optional<std::string> TScriptedConsole::ReadLine(const TInterrupt& interrupt) {
    // An interrupt returns nullopt without taking a queued line.
    if (interrupt.Requested() || m_input.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(m_input.front());
    m_input.pop_front();
    return line;
}

void TScriptedConsole::SetTerminals(bool outTerminal, bool inTerminal) {
    m_outTerminal = outTerminal;
    m_inTerminal = inTerminal;
}
