#pragma once

#include "core/byte_string.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

enum class TSimMessageKind {
    BootFrame,     // EE EE, L, command, payload, good checksum
    AppGetVersion, // FF FF 02 03 03
    AppReset,      // FF FF 00 02 05 05
    BadChecksum,   // a complete boot-loader frame whose checksum is wrong
    Noise,         // bytes that start no message
};

struct TSimMessage {
    TSimMessageKind Kind = TSimMessageKind::Noise;
    ByteString Bytes;
};

// Cuts the byte stream the device receives into messages. Unlike the tool, the device
// resynchronises byte by byte, so noise in front of a request does not hide it.
class TSimRequestParser {
public:
    // The longest request taken: a record frame with a 1025-byte payload.
    static constexpr std::uint16_t MaxRequestLength = 1029;

    void Feed(std::span<const std::uint8_t> bytes);
    // The next complete message, noise included; nullopt while one is still arriving.
    std::optional<TSimMessage> Next();
    bool HasPending() const { return !m_buffer.empty(); }
    // Hands back an unfinished message as noise, for when the line went quiet.
    std::optional<TSimMessage> DropPending();

private:
    enum class TScan { Message, NeedMore, NotAMessage };
    struct TScanResult {
        TScan Scan = TScan::NotAMessage;
        TSimMessageKind Kind = TSimMessageKind::Noise;
        std::size_t Length = 0;
    };
    TScanResult ScanAt(std::size_t pos) const;
    TScanResult ScanAppMessage(std::size_t pos) const;

    ByteString m_buffer;
};
