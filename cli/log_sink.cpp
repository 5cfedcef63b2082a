/*
 * Each traffic log line goes to an optional file and, when verbose, into a queue for the command's
 * thread. One mutex guards every member, so lines may arrive from any thread. The file is written
 * through a stream over an fd buffer. The destructor tears down the stream first, then the buffer,
 * then the descriptor, because the stream points into the buffer and the buffer writes to the
 * descriptor.
 */
#include "cli/log_sink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TCliLogSink::~TCliLogSink() {
    m_file.reset();
    m_buffer.reset(); // writes out what is left
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool TCliLogSink::OpenFile(const std::string& path, std::string& why) {
    std::lock_guard lock(m_mutex);
    // Not blocking: a FIFO without a reader is refused (ENXIO) instead of hanging.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = errno == ENXIO ? "a pipe that nobody reads" : std::strerror(errno);
        return false;
    }
    m_fd = fd;
    m_buffer = std::make_unique<TFdOutputBuffer>(fd, "log file '" + path + "'");
    m_file = std::make_unique<std::ostream>(m_buffer.get());
    return true;
}

std::string TCliLogSink::WriteProblem() const {
    std::lock_guard lock(m_mutex);
    return m_buffer ? m_buffer->Problem() : std::string();
}

void TCliLogSink::SetVerbose(bool verbose) {
    std::lock_guard lock(m_mutex);
    m_verbose = verbose;
}

void TCliLogSink::OnLogLine(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_file) {
        *m_file << line << '\n';
    }
    if (m_verbose) {
        m_verboseLines.push_back(line);
    }
}

std::vector<std::string> TCliLogSink::TakeVerboseLines() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    // Swapping hands the whole queue over and leaves it empty, so each line is taken exactly once.
    lines.swap(m_verboseLines);
    return lines;
}

void TCliLogSink::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_file) {
        m_file->flush();
    }
}
