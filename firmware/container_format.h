#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Sizes and offsets of the firmware container, shared by the loader and the writer.
// All integers in the container are little-endian.
namespace ContainerFormat {

inline constexpr std::size_t kSeedSize = 2;
inline constexpr std::size_t kHeaderSize = 58; // scrambled with the header seed
inline constexpr std::size_t kPreambleSize = kSeedSize + kHeaderSize;

// Header fields, offsets within the descrambled header.
inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kVersionSize = 10;
inline constexpr std::size_t kBuildTimeOffset = 10;
inline constexpr std::size_t kBuildTimeSize = 15;
inline constexpr std::size_t kMarkerOffset = 25;
inline constexpr std::size_t kMarkerSize = 2;
inline constexpr std::size_t kChecksumOffset = 57;
inline constexpr std::string_view kValidMarker = "13";

// Record: seed (2), address (4), data length L (2), reserved (2), then L + 4 payload bytes.
inline constexpr std::size_t kRecordHeaderSize = 8; // address, length, reserved
inline constexpr std::size_t kRecordPrefixSize = kSeedSize + kRecordHeaderSize;
inline constexpr std::size_t kPayloadExtra = 4; // payload bytes beyond L
inline constexpr std::uint16_t kReservedFieldValue = 20;

// The loader's payload buffer; a record needing more could never be sent whole.
inline constexpr std::size_t kMaxPayloadSize = 1025;
inline constexpr std::size_t kMaxDataLength = kMaxPayloadSize - kPayloadExtra;
// Far beyond any device's flash; a bigger file is a mistake, not an image to read whole.
inline constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;

} // namespace ContainerFormat
