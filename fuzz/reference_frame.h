#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An independent reading of the boot-loader frame rules, for the targets to hold
// the real extraction against: the first EE EE prefix (at or after a place) only, a
// length of 2 to 300 bytes after the length field, and the 8-bit sum of all bytes
// before the last.
enum class TRefVerdict { NoFrame, BadChecksum, Frame };

struct TRefFrame {
    TRefVerdict Verdict = TRefVerdict::NoFrame;
    std::size_t End = 0; // just past the frame (Frame, BadChecksum)
    std::string Bytes; // the whole frame when Verdict is Frame
    std::uint8_t Command = 0;
    std::uint8_t Status = 0; // the byte at offset 5: the checksum of a bare command
};

// The first frame whose prefix lies at or after `from`.
inline TRefFrame ReferenceExtractFrom(const std::string& snapshot, std::size_t from) {
    TRefFrame result;
    std::size_t start = snapshot.size();
    for (std::size_t i = from; i + 1 < snapshot.size(); ++i) {
        if (static_cast<std::uint8_t>(snapshot[i]) == 0xEE &&
            static_cast<std::uint8_t>(snapshot[i + 1]) == 0xEE) {
            start = i;
            break;
        }
    }
    if (snapshot.size() - start < 5) {
        return result;
    }
    const auto byteAt = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(snapshot[i]));
    };
    const std::uint32_t length = byteAt(start + 2) * 256 + byteAt(start + 3);
    if (length < 2 || length > 300 || snapshot.size() - start < length + 4) {
        return result;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < start + length + 3; ++i) {
        sum += byteAt(i);
    }
    result.End = start + length + 4;
    if (sum % 256 != byteAt(start + length + 3)) {
        result.Verdict = TRefVerdict::BadChecksum;
        return result;
    }
    result.Verdict = TRefVerdict::Frame;
    result.Bytes = snapshot.substr(start, length + 4);
    result.Command = static_cast<std::uint8_t>(byteAt(start + 4));
    result.Status = static_cast<std::uint8_t>(byteAt(start + 5));
    return result;
}

inline TRefFrame ReferenceExtract(const std::string& snapshot) {
    return ReferenceExtractFrom(snapshot, 0);
}
