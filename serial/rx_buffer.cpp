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
