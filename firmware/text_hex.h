#pragma once

#include "core/byte_string.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Conversions between bytes, hexadecimal text and times. Hex digits produced here
// are always upper case. Every helper stays inside the buffer it is given: counts
// and indexes beyond it are cut to it.

// Drops every non-hex character; more than 7 digits, or none, give 0.
std::int32_t HexTextToInt(std::string_view text);
// Two characters per byte through HexTextToInt; a lone last character is ignored;
// withChecksum appends the sum of the bytes modulo 256.
ByteString HexTextToBytes(std::string_view text, bool withChecksum);
// Bytes 0 to lastIndex; a negative lastIndex gives an empty string.
ByteString BufToStr(std::span<const std::uint8_t> buffer, std::int32_t lastIndex);
// Hex digits of value, with a leading zero when their count is odd (0 gives "00").
std::string IntToHexEven(std::uint32_t value);
// "XX " per byte for the first count bytes, at most 32768 of them.
std::string BufToHexDump(std::span<const std::uint8_t> buffer, std::size_t count);
// Output := the first count bytes (at most 32768); count 0 leaves output alone.
void BufToStrMax(std::span<const std::uint8_t> buffer, std::size_t count, ByteString& output);
// Two hex digits per byte for bytes 0 to lastIndex, no separators.
std::string BufToHex(std::span<const std::uint8_t> buffer, std::int32_t lastIndex);
// Day count from 1899-12-30 with the time of day as its fraction.
double UnixTimeToDateTime(std::int64_t seconds);

// Trimming removes leading and trailing characters with a code of 32 or less.
std::string TrimText(std::string_view text);
std::string TrimRightText(std::string_view text);
// Control characters replaced by '?', so a text from a file or a device can be shown.
std::string Printable(std::string_view text);
