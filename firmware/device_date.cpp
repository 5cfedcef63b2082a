/*
 * Converts Unix seconds to the device's 21-character program-date text and parses that text back
 * into fields. Times are broken into UTC parts with gmtime_r. Parsing reads fixed column positions
 * and checks each numeric field against its range.
 */
#include "firmware/device_date.h"

#include "firmware/decimal_text.h"
#include "firmware/text_hex.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::tm> UtcParts(std::int64_t unixSeconds) {
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr) {
        return std::nullopt;
    }
    return parts;
}

std::optional<std::int32_t> Field(std::string_view text, std::size_t offset, std::size_t count,
                                  std::int64_t low, std::int64_t high) {
    if (offset + count > text.size()) {
        return std::nullopt;
    }
    // After TrimText the field must be digits only, so a sign or any stray character makes it
    // fail.
    const std::string digits = TrimText(text.substr(offset, count));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto value = ParseDecimal(digits);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

} // namespace

std::string ProgramDateText(std::int64_t unixSeconds) {
    std::tm parts = UtcParts(unixSeconds).value_or(std::tm{});
    // A failed conversion leaves a zeroed tm whose day is 0; it is turned into a printable 1 Jan
    // 1970 with a zero time.
    if (parts.tm_mday == 0) {
        parts.tm_mday = 1;
        parts.tm_year = 70;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s %2d %04d  %02d:%02d:%02d", kMonths.at(std::size_t(parts.tm_mon)).data(),
                  parts.tm_mday, parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // The cut to 21 characters drops whatever a year of more than four digits pushes past the end.
    return std::string(text.data()).substr(0, 21);
}

std::optional<TProgramDate> ParseProgramDateText(const ByteString& text) {
    const std::string_view view(text);
    if (view.size() < 21) {
        return std::nullopt;
    }
    TProgramDate date;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        // The month must be the first three characters in exactly this capitalisation; a text with
        // no match keeps Month 0 and is rejected below.
        if (view.substr(0, 3) == kMonths[i]) {
            date.Month = static_cast<std::int32_t>(i + 1);
        }
    }
    // Zero-based columns: day at 4, year at 7, hour at 13, minute at 16, second at 19; the
    // separators between them are not checked.
    const auto day = Field(view, 4, 2, 1, 31);
    const auto year = Field(view, 7, 4, 0, 9999);
    const auto hour = Field(view, 13, 2, 0, 23);
    const auto minute = Field(view, 16, 2, 0, 59);
    const auto second = Field(view, 19, 2, 0, 60);
    if (date.Month == 0 || !day || !year || !hour || !minute || !second) {
        return std::nullopt;
    }
    date.Day = *day;
    date.Year = *year;
    date.Hour = *hour;
    date.Minute = *minute;
    date.Second = *second;
    return date;
}

std::optional<TProgramDate> ProgramDateOfBuildTime(const std::string& decimalSeconds) {
    const auto seconds = ParseDecimal(TrimText(decimalSeconds));
    if (!seconds) {
        return std::nullopt;
    }
    const auto parts = UtcParts(*seconds);
    if (!parts) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, hence the offsets.
    return TProgramDate{parts->tm_year + 1900, parts->tm_mon + 1, parts->tm_mday,
                        parts->tm_hour,        parts->tm_min,     parts->tm_sec};
}
