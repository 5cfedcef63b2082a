#include "cli/log_sink.h"

#include <cerrno>
#include <cstring>

bool TCliLogSink::OpenFile(const std::string& path, std::string& why) {
    std::lock_guard lock(m_mutex);
    errno = 0;
    m_file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!m_file) {
        why = errno != 0 ? std::strerror(errno) : "cannot be created";
        return false;
    }
    return true;
}

void TCliLogSink::SetVerbose(bool verbose) {
    std::lock_guard lock(m_mutex);
    m_verbose = verbose;
}

void TCliLogSink::OnLogLine(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_file.is_open()) {
        m_file << line << '\n';
    }
    if (m_verbose) {
        m_verboseLines.push_back(line);
    }
}

std::vector<std::string> TCliLogSink::TakeVerboseLines() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    lines.swap(m_verboseLines);
    return lines;
}

void TCliLogSink::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_file.is_open()) {
        m_file.flush();
    }
}
