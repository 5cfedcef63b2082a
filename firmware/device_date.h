#pragma once

#include "core/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>

// A program's build date and time in the form the device reports it.
struct TProgramDate {
    std::int32_t Year = 0;
    std::int32_t Month = 0; // 1 to 12
    std::int32_t Day = 0;
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    std::int32_t Second = 0;

    bool operator==(const TProgramDate&) const = default;
};

// The 21-character date text the device's boot loader reports for its program, in
// UTC: month abbreviation, the day blank-padded to two places, the year, two blanks,
// hh:mm:ss ("Nov 20 2025  12:00:00").
std::string ProgramDateText(std::int64_t unixSeconds);

// Every field of such a text, or nullopt when any of them cannot be read (an erased
// or foreign program reports something else). Padding after the text is ignored.
std::optional<TProgramDate> ParseProgramDateText(const ByteString& text);

// The build time of an image (decimal seconds since 1970, as the container holds it)
// as a date of that form; nullopt when the text is not a number.
std::optional<TProgramDate> ProgramDateOfBuildTime(const std::string& decimalSeconds);
