#pragma once

#include "core/byte_string.h"

#include <array>
#include <cstddef>
#include <cstdint>

class TRxBuf;

// Boot-loader frame: EE EE, big-endian length L (the bytes after the length field,
// checksum included), command, payload, Checksum8 of everything before it.
constexpr std::size_t WorkBufferSize = 1025;
constexpr std::uint16_t MaxFrameLength = 300;
using TWorkBuffer = std::array<std::uint8_t, WorkBufferSize>;

// Offsets inside a frame.
constexpr std::size_t FrameCommandOffset = 4;
constexpr std::size_t FrameStatusOffset = 5;

// The 8-bit sum of the bytes, wrapping, no complement.
std::uint8_t Checksum8(const std::uint8_t* bytes, std::size_t count);
// text followed by Checksum8 of the whole text.
ByteString BuildFrame(const ByteString& text);

// What a look for a frame at a place of the snapshot found.
enum class TFrameFind {
    None,       // no prefix at or after the place
    Incomplete, // a prefix, but the frame has not fully arrived (or its length is out of range)
    Damaged,    // a complete frame with a wrong checksum
    Found,      // a complete frame with a right checksum, copied to the work buffer
};

struct TFrameAt {
    TFrameFind Result = TFrameFind::None;
    std::size_t Start = 0; // offset of the prefix in the snapshot
    std::size_t End = 0;   // offset just past the checksum byte (Found, Damaged)
};

// Looks at the first EE EE prefix at or after `from` only; changes nothing but the
// work buffer (zero-filled, then the frame, when Found).
TFrameAt FindFrame(const ByteString& snapshot, std::size_t from, TWorkBuffer& work);

// The length field of the frame at the start of the work buffer.
std::uint16_t FrameLength(const TWorkBuffer& work);

// Looks at the first EE EE prefix of the snapshot only. True when the work buffer
// now starts with a complete frame whose checksum is right (the rest zero-filled).
// A frame with a wrong checksum empties the receive buffer; nothing else touches it.
bool ExtractFrame(const ByteString& snapshot, TWorkBuffer& work, TRxBuf& rxBuf);

// The fixed requests and the two messages to the device's running application.
namespace frames {
extern const ByteString FramePrefix;
extern const ByteString AppPrefix;
extern const ByteString cmdEnterBoot;
extern const ByteString cmdGetLoaderVersion;
extern const ByteString cmdGetProgramInfo;
extern const ByteString cmdGetMac;
extern const ByteString cmdGetSerial;
extern const ByteString cmdClearFlash;
extern const ByteString cmdExitBoot;
extern const ByteString appReset;
extern const ByteString appGetVersion;
// The four bytes that mark the application's answer to appGetVersion.
extern const ByteString appVersionAnswerMark;
} // namespace frames

// Command codes.
namespace cmd {
constexpr std::uint8_t EnterBoot = 0x00;
constexpr std::uint8_t GetLoaderVersion = 0x01;
constexpr std::uint8_t GetProgramInfo = 0x02;
constexpr std::uint8_t GetMac = 0x04;
constexpr std::uint8_t SetMac = 0x05;
constexpr std::uint8_t GetSerial = 0x06;
constexpr std::uint8_t ClearFlash = 0x08;
constexpr std::uint8_t WriteRecord = 0x09;
constexpr std::uint8_t ExitBoot = 0x0A;
} // namespace cmd

// The bare request for a command: EE EE 00 02 code checksum.
ByteString BuildCommandFrame(std::uint8_t code);
