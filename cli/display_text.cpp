/*
 * Formats build times, 32-bit numbers and device text for the console. Build times go through the
 * firmware library's decimal and date parsers, so both date formatters share one check and an
 * unparsable time yields "no date" instead of some other date. Numbers become fixed-width hex, and
 * device text has its control bytes escaped.
 */
#include "cli/display_text.h"

#include "firmware/decimal_text.h"
#include "firmware/device_date.h"
#include "firmware/text_hex.h"

#include <cstdio>

// The loader's own reading of the build time, so that no front end shows a date the
// loader would not read, or another one.
std::int64_t BuildTimeSeconds(const std::string& dateText) {
    // Trims before parsing, so surrounding whitespace is accepted; any parse failure becomes 0.
    return ParseDecimal(TrimText(dateText)).value_or(0);
}

std::string FormatBuildDate(const std::string& dateText) {
    const auto date = ProgramDateOfBuildTime(dateText);
    if (!date) {
        return "no date";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->Year, date->Month, date->Day);
    return text;
}

std::string FormatBuildTime(const std::string& dateText) {
    const auto date = ProgramDateOfBuildTime(dateText);
    if (!date) {
        return "no date";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", date->Year, date->Month, date->Day,
                  date->Hour, date->Minute, date->Second);
    return text;
}

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string PrintableText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        // Bytes 0 to 31 and 127 are escaped and bytes 128 and up pass through unchanged; for
        // example, a tab becomes \x09.
        if (code < 32 || code == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            text += escaped;
        } else {
            text.push_back(c);
        }
    }
    return text;
}
