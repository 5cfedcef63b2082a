#include "cli/display_text.h"

#include "firmware/text_hex.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Days from 1899-12-30 (the day count of UnixTimeToDateTime) to 1970-01-01.
constexpr std::int64_t kEpochDayCount = 25569;

struct TCivilTime {
    std::chrono::year_month_day Date;
    std::int64_t SecondOfDay = 0;
};

// Through the same day count the wizard uses, so both show the same date.
TCivilTime CivilTimeOf(const std::string& dateText) {
    using namespace std::chrono;
    const double dayCount = UnixTimeToDateTime(BuildTimeSeconds(dateText));
    const double whole = std::floor(dayCount);
    const auto days = static_cast<std::int64_t>(whole) - kEpochDayCount;
    TCivilTime civil{year_month_day{sys_days{std::chrono::days{days}}}, 0};
    civil.SecondOfDay = std::llround((dayCount - whole) * 86400.0) % 86400;
    return civil;
}

std::string DateText(const std::chrono::year_month_day& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace

std::int64_t BuildTimeSeconds(const std::string& dateText) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(dateText.data(), dateText.data() + dateText.size(), value);
    if (dateText.empty() || error != std::errc() || end != dateText.data() + dateText.size()) {
        return 0;
    }
    return value;
}

std::string FormatBuildDate(const std::string& dateText) {
    return DateText(CivilTimeOf(dateText).Date);
}

std::string FormatBuildTime(const std::string& dateText) {
    const TCivilTime civil = CivilTimeOf(dateText);
    char clock[32];
    std::snprintf(
        clock, sizeof clock, " %02lld:%02lld:%02lld UTC", static_cast<long long>(civil.SecondOfDay / 3600),
        static_cast<long long>(civil.SecondOfDay / 60 % 60), static_cast<long long>(civil.SecondOfDay % 60));
    return DateText(civil.Date) + clock;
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
