#pragma once

#include "core/byte_string.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

// The one place where bytes received from the device wait until the run takes
// them. The receive path appends on one thread while the run copies and clears it
// on another; each operation holds the lock for its whole length.
class TRxBuf {
public:
    static constexpr std::size_t MaxLength = 1000;

    // Appends the bytes; when that makes the buffer longer than MaxLength, the
    // whole content, the new bytes included, is dropped.
    void AppendRx(const std::uint8_t* data, std::size_t count);
    // A copy of the buffer (the snapshot the run works on).
    ByteString GetRxBuf() const;
    void ClearRxBuf();

private:
    mutable std::mutex m_mutex;
    ByteString m_data;
};
