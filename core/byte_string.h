#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// A counted string of 8-bit characters that may hold any byte value, zero included.
// Frames, the receive buffer, record payloads and the device texts are byte strings.
using ByteString = std::string;

inline std::uint8_t ByteAt(const ByteString& s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

inline ByteString BytesOf(std::initializer_list<std::uint8_t> bytes) {
    ByteString s;
    s.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

#include <span>

// A read-only byte view of a byte string, for the helpers that take buffers.
inline std::span<const std::uint8_t> AsBytes(const ByteString& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
