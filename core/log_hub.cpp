#include "core/log_hub.h"

void TLogHub::AddLogLine(const std::string& line) {
    // The sink is called under the lock: that is what keeps every line whole and
    // in order while two threads write.
    std::lock_guard lock(m_mutex);
    if (m_sink != nullptr) {
        m_sink->OnLogLine(line);
    } else {
        m_pending.push_back(line);
    }
}

void TLogHub::AttachSink(ILogSink* sink) {
    std::lock_guard lock(m_mutex);
    m_sink = sink;
    if (m_sink != nullptr) {
        for (const auto& line : m_pending) {
            m_sink->OnLogLine(line);
        }
        m_pending.clear();
    }
}

void TLogHub::DetachSink() {
    std::lock_guard lock(m_mutex);
    m_sink = nullptr;
}

std::vector<std::string> TLogHub::PendingLines() const {
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void TLogRecorder::OnLogLine(const std::string& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> TLogRecorder::Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void TLogRecorder::Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
