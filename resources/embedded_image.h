#pragma once

#include <cstdint>
#include <span>

// The firmware container RC_DANE linked into the program: what LoadImage falls back
// to when no image file is named.
std::span<const std::uint8_t> EmbeddedFirmwareImage();
