/*
 * Works out what a simulated device should report and hold once it has been programmed with a
 * firmware container. LoadExpectedImage checks that the file exists and loads it through the
 * firmware loader. It turns the version text into the single byte the device reports and the build
 * time into the program date text. It then lays every record's opened payload into an image of the
 * application region with FlashContentOf.
 */
#include "sim/device_image.h"

#include "core/notice.h"
#include "firmware/decimal_text.h"
#include "firmware/device_payload.h"
#include "resources/embedded_image.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

std::optional<std::uint8_t> VersionNumberOf(std::string_view versionText) {
    constexpr std::string_view kPrefix = "1.0";
    // Text that is exactly "1.0" has no n and is refused; "1.07" gives 7 and "1.012" gives 12.
    if (!versionText.starts_with(kPrefix) || versionText.size() == kPrefix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = versionText.substr(kPrefix.size());
    // Only digits may follow, so signs, spaces or a second dot are refused before ParseDecimal
    // sees them.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto value = ParseDecimal(digits);
    // n must fit the one version byte of the answer, so "1.0256" is refused.
    if (!value || *value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::vector<std::uint8_t>> FlashContentOf(const TRecordList& records, std::uint32_t base,
                                                        std::uint32_t size, std::string& error) {
    // Bytes that no record covers stay 0xFF, as after an erase; where records overlap, the later
    // one in the list wins.
    std::vector<std::uint8_t> content(size, 0xFF);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto opened = OpenRecordPayload(records[i].Payload, records[i].Seed);
        if (!opened) {
            error = "record " + std::to_string(i) + " is too short to carry its address";
            return std::nullopt;
        }
        const std::uint64_t start = opened->Address;
        // 64-bit arithmetic keeps start - base + length from wrapping. With base 0x8000 and size
        // 0x1000, a 32-byte record at 0x8FF0 ends at offset 0x1010 and is refused.
        if (start < base || start - base + opened->Data.size() > size) {
            error = "record " + std::to_string(i) + " lies outside the flash";
            return std::nullopt;
        }
        std::copy(opened->Data.begin(), opened->Data.end(),
                  content.begin() + static_cast<std::ptrdiff_t>(start - base));
    }
    return content;
}

std::optional<TSimExpectedImage> LoadExpectedImage(const std::string& path, std::uint32_t base,
                                                   std::uint32_t size, std::string& error) {
    // The loader quietly falls back to the embedded image when a file is missing;
    // here a misspelt name must not pass unnoticed.
    std::error_code ec;
    if (!path.empty() && !std::filesystem::is_regular_file(path, ec)) {
        error = "image file " + path + " not found";
        return std::nullopt;
    }
    TSilentNotices notices;
    TFirmWare image(notices, EmbeddedFirmwareImage());
    if (!image.LoadImage(path)) {
        error = "image " + (path.empty() ? std::string("(embedded)") : path) +
                " refused: " + image.LastErrorText();
        return std::nullopt;
    }
    const TFirmInfo info = image.GetInfo();
    const auto version = VersionNumberOf(info.Version);
    if (!version) {
        error = "image version \"" + info.Version + "\" is not of the form 1.0<n> the device reports";
        return std::nullopt;
    }
    const auto buildTime = ParseDecimal(info.DateText);
    if (!buildTime) {
        error = "image build time \"" + info.DateText + "\" is not a number";
        return std::nullopt;
    }
    auto content = FlashContentOf(image.RecordList(), base, size, error);
    if (!content) {
        return std::nullopt;
    }
    return TSimExpectedImage{{*version, ProgramDateText(*buildTime)}, std::move(*content)};
}
