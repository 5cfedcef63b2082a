#pragma once

#include "core/byte_string.h"

#include <cstddef>
#include <cstdint>

// The demo firmware shipped as RC_DANE: reproducible pseudo-random "firmware" bytes
// cut into 256-byte records from address 0x10000 on.
namespace DemoImage {

inline constexpr std::uint32_t kBaseAddress = 0x10000;
inline constexpr std::size_t kRecordSize = 256;
inline constexpr std::size_t kDataSize = 241356; // 942 full records and one of 204 bytes
inline constexpr const char* kVersion = "1.08";
inline constexpr std::int64_t kBuildTime = 1763640000; // 2025-11-20 12:00:00 UTC
inline constexpr std::uint16_t kHeaderSeed = 0x4B46;

ByteString FirmwareBytes();
ByteString Container();

} // namespace DemoImage
