#pragma once

#include "firmware/device_date.h"
#include "firmware/firmware.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program the device reports: the application's "1.0<n>" and the 21-character
// build date text ("Nov 20 2025  12:00:00").
struct TSimProgram {
    std::uint8_t Version = 0;
    std::string DateText;
};

// What a complete programming with the expected image leaves behind.
struct TSimExpectedImage {
    TSimProgram Program;
    std::vector<std::uint8_t> FlashContent; // the whole application region
};

// n of a version text "1.0<n>"; nullopt for any other form.
std::optional<std::uint8_t> VersionNumberOf(std::string_view versionText);

// The application region (erased bytes 0xFF) after every record of the list has been
// written at the address its payload carries; nullopt and an error text when a
// record cannot be opened or lies outside the region.
std::optional<std::vector<std::uint8_t>> FlashContentOf(const TRecordList& records, std::uint32_t base,
                                                        std::uint32_t size, std::string& error);

// Loads the container (the embedded one when path is empty) and works out what the
// device reports and holds once it has been programmed with it.
std::optional<TSimExpectedImage> LoadExpectedImage(const std::string& path, std::uint32_t base,
                                                   std::uint32_t size, std::string& error);
