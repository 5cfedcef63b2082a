#pragma once

#include "core/byte_string.h"

#include <cstdint>
#include <span>

// The 16-bit rolling-state stream scrambler shared with the device's boot loader.
// Positions before the start pass through unchanged and leave the state alone.

// Empties output, then appends one scrambled byte per input byte from the 1-based
// position start on. Returns the state after the last byte.
std::uint16_t ScrambleStr(const ByteString& data, std::int32_t start, ByteString& output, std::uint16_t seed);

// Appends one descrambled byte per input byte to output (which keeps what it held).
void DescrambleStr(const ByteString& data, std::int32_t start, ByteString& output, std::uint16_t seed);

// Descrambles source[0..count) into dest[0..count) from the 0-based index start on.
// count is cut to the sizes of both buffers. Returns the state after the last byte.
std::uint16_t DescrambleBuf(std::span<const std::uint8_t> source, std::int32_t start, std::int32_t count,
                            std::span<std::uint8_t> dest, std::uint16_t seed);
