#pragma once

#include <cstdint>
#include <string>

// The build time as the image loader reads it (decimal seconds since 1970, a "+"
// allowed); 0 when it is not a number.
std::int64_t BuildTimeSeconds(const std::string& dateText);
// "2025-11-20" (UTC) of the decimal seconds in dateText; "no date" when the loader
// would not read them.
std::string FormatBuildDate(const std::string& dateText);
// "2025-11-20 12:00:00 UTC" of the decimal seconds in dateText; "no date" likewise.
std::string FormatBuildTime(const std::string& dateText);
// "0x0001ABCD".
std::string Hex32(std::uint32_t value);
// A device text made safe for a terminal: control bytes become \xNN.
std::string PrintableText(const std::string& bytes);
