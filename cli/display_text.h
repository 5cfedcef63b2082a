#pragma once

#include <cstdint>
#include <string>

// Seconds since 1970 in a header's decimal text; 0 when it is not a number.
std::int64_t BuildTimeSeconds(const std::string& dateText);
// "2025-11-20" (UTC) of the decimal seconds in dateText.
std::string FormatBuildDate(const std::string& dateText);
// "2025-11-20 12:00:00 UTC" of the decimal seconds in dateText.
std::string FormatBuildTime(const std::string& dateText);
// "0x0001ABCD".
std::string Hex32(std::uint32_t value);
// A device text made safe for a terminal: control bytes become \xNN.
std::string PrintableText(const std::string& bytes);
