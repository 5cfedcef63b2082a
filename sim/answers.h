#pragma once

#include "core/byte_string.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The bytes the simulated device sends.
namespace SimAnswer {

inline constexpr std::size_t TextSize = 21; // loader text and program date
inline constexpr std::uint8_t StatusOk = 0x00;
inline constexpr std::uint8_t StatusRefused = 0x01;

// The application's answer to FF FF 02 03 03, 34 bytes: FF FF 16 03, the device name
// "KESTO " (offsets 4 to 9), the major version 1 (offset 10), the minor version n
// (offset 11), the program date text (offsets 12 to 32), Checksum8 of all before it.
inline constexpr std::size_t VersionAnswerSize = 34;
inline constexpr std::size_t VersionOffset = 11;
inline constexpr std::size_t VersionDateOffset = 12;

// text blank-padded or cut to TextSize.
std::string FitText(std::string_view text);

// EE EE, L, command, payload, Checksum8.
ByteString Frame(std::uint8_t command, const ByteString& payload);
ByteString Status(std::uint8_t command, std::uint8_t status);
ByteString Text(std::uint8_t command, std::string_view text);
// seed (high byte first), then the plain bytes scrambled under it.
ByteString Scrambled(std::uint8_t command, std::span<const std::uint8_t> plain, std::uint16_t seed);
ByteString Version(std::uint8_t version, std::string_view dateText);

} // namespace SimAnswer
