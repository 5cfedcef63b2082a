/*
 * Records what the device reported about its program and compares it with the loaded image.
 * SetDeviceInfo reads the date text at fixed 1-based columns and stores it with the version under
 * m_deviceMutex. CompareWithDevice, DevVersion and DeviceDate take the same mutex, so each of them
 * gets a consistent copy.
 */
#include "firmware/decimal_text.h"
#include "firmware/firmware.h"
#include "firmware/text_hex.h"

#include <array>
#include <string_view>
#include <tuple>

namespace {

// Characters pos to pos + count - 1 (1-based) of text, or fewer where the text ends.
std::string_view Slice(const ByteString& text, std::size_t pos, std::size_t count) {
    const std::string_view view(text);
    // For pos 0, pos - 1 wraps to the largest size_t and gives an empty view, as does any start at
    // or past the end.
    return pos - 1 < view.size() ? view.substr(pos - 1, count) : std::string_view();
}

std::int32_t MonthFromAbbreviation(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (upper == kMonths[i]) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

// -1 marks a field that is absent or not a number, which SetDeviceInfo treats as the end of the
// readable fields.
std::int32_t NumberOrMinusOne(std::string_view text) {
    const auto value = ParseDecimal(TrimText(text));
    return value ? static_cast<std::int32_t>(*value) : -1;
}

} // namespace

void TFirmWare::SetDeviceInfo(const ByteString& dateText, const std::string& version) {
    // The columns follow "Nov 20 2025  12:00:00": month 1-3, day 5-6, year 8-11, hour 14-15,
    // minute 17-18, second 20-21.
    const std::int32_t month = MonthFromAbbreviation(Slice(dateText, 1, 3));
    const std::array<std::int32_t, 5> values = {
        NumberOrMinusOne(Slice(dateText, 5, 2)), NumberOrMinusOne(Slice(dateText, 8, 4)),
        NumberOrMinusOne(Slice(dateText, 14, 2)), NumberOrMinusOne(Slice(dateText, 17, 2)),
        NumberOrMinusOne(Slice(dateText, 20, 2))};
    const std::array<std::int32_t TDeviceDate::*, 5> fields = {&TDeviceDate::Day, &TDeviceDate::Year,
                                                               &TDeviceDate::Hour, &TDeviceDate::Minute,
                                                               &TDeviceDate::Second};

    std::lock_guard lock(m_deviceMutex);
    m_devVersion = version;
    m_devDate.Month = month;
    // Each field is taken in turn; one below 1 ends the walk, and the fields after it
    // keep what an earlier answer gave them.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        m_devDate.*fields[i] = values[i];
        if (values[i] < 1) {
            break;
        }
    }
}

int TFirmWare::CompareWithDevice() const {
    std::string devVersion;
    TDeviceDate dev;
    {
        std::lock_guard lock(m_deviceMutex);
        devVersion = m_devVersion;
        dev = m_devDate;
    }
    // -2 means the device reported no version, so there is nothing to compare.
    if (devVersion.empty()) {
        return -2;
    }
    // std::string compares bytes as unsigned values, a prefix sorting first.
    const int byVersion = TrimText(devVersion).compare(TrimText(m_info.Version));
    if (byVersion != 0) {
        // A larger device version means the image is older (-1); a smaller one means it is newer
        // (1).
        return byVersion > 0 ? -1 : 1;
    }
    // With equal versions only the date decides, to the day; hour, minute and second are not
    // compared. For example, image 2025-11-20 against device 2025-11-19 gives 1.
    const auto image =
        std::tuple(static_cast<std::int32_t>(m_info.Year2000) + 2000, static_cast<std::int32_t>(m_info.Month),
                   static_cast<std::int32_t>(m_info.Day));
    const auto device = std::tuple(dev.Year, dev.Month, dev.Day);
    if (image < device) {
        return -1;
    }
    return image > device ? 1 : 0;
}

std::string TFirmWare::DevVersion() const {
    std::lock_guard lock(m_deviceMutex);
    return m_devVersion;
}

TDeviceDate TFirmWare::DeviceDate() const {
    std::lock_guard lock(m_deviceMutex);
    return m_devDate;
}
