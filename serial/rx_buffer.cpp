/*
 * Each operation takes the one mutex, so appends from the receive thread never interleave with the
 * run's snapshot, clear or drop.
 */
#include "serial/rx_buffer.h"

void TRxBuf::AppendRx(const std::uint8_t* data, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_data.append(reinterpret_cast<const char*>(data), count);
    if (m_data.size() > MaxLength) {
        m_data.clear();
    }
}

ByteString TRxBuf::GetRxBuf() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

void TRxBuf::ClearRxBuf() {
    std::lock_guard lock(m_mutex);
    m_data.clear();
}

bool TRxBuf::DropFront(std::string_view consumed) {
    std::lock_guard lock(m_mutex);
    // Compares only the prefix: bytes appended after the snapshot stay, and a shorter or changed
    // buffer fails the match.
    if (std::string_view(m_data).substr(0, consumed.size()) != consumed) {
        return false;
    }
    m_data.erase(0, consumed.size());
    return true;
}
