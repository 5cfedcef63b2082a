#pragma once

#include "core/byte_string.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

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
    // Removes `consumed` from the front when the buffer still starts with exactly
    // these bytes (the run has looked at them in a snapshot); false, and nothing
    // removed, when the buffer has been emptied or replaced since.
    bool DropFront(std::string_view consumed);

private:
    mutable std::mutex m_mutex;
    ByteString m_data;
};
