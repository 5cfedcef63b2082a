#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a fuzz input front to back. Past the end every read gives zero bytes, so a
// target never has to check the length before it asks.
class TByteCursor {
public:
    TByteCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }
    std::size_t Remaining() const { return m_size - m_pos; }

    std::uint8_t Byte() { return AtEnd() ? 0 : m_data[m_pos++]; }
    // Big-endian; the reads are sequenced one by one on purpose.
    std::uint32_t Be16() {
        const std::uint32_t high = Byte();
        return (high << 8) | Byte();
    }
    std::uint32_t Be24() {
        const std::uint32_t high = Be16();
        return (high << 8) | Byte();
    }
    // Up to count bytes; fewer when the input ends.
    std::string Bytes(std::size_t count) {
        const std::size_t n = count < Remaining() ? count : Remaining();
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
