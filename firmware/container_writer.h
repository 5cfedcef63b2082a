#pragma once

#include "core/byte_string.h"
#include "firmware/container_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Builds firmware containers the loader accepts: the demo image, test images and
// images for the simulated device.

struct TContainerHeader {
    std::string Version;
    std::int64_t BuildTime = 0; // seconds since 1970-01-01 UTC
    std::string Marker = std::string(ContainerFormat::kValidMarker);
    std::uint16_t Seed = 0;
};

struct TContainerRecord {
    std::uint32_t Address = 0;
    std::uint16_t Seed = 0;
    ByteString Data; // L plain data bytes; the payload is built from address and data
    std::uint16_t Reserved = ContainerFormat::kReservedFieldValue;
};

// The 58 plain header bytes: the texts zero-padded in their fields, the checksum last.
// nullopt when a text does not fit its field.
std::optional<ByteString> MakePlainHeader(std::string_view version, std::string_view buildTimeText,
                                          std::string_view marker);

// The container's first 60 bytes: the seed, then the plain header (cut or zero-padded
// to 58 bytes) scrambled with it.
ByteString SealHeader(const ByteString& plainHeader, std::uint16_t seed);

// One record as stored: seed, address, L, reserved, sealed payload. nullopt when the
// data is longer than the 16-bit length field can say.
std::optional<ByteString> MakeRecord(const TContainerRecord& record);

std::optional<ByteString> BuildContainer(const TContainerHeader& header,
                                         std::span<const TContainerRecord> records);

// A per-record seed that depends on the address alone, so images are reproducible.
std::uint16_t RecordSeedFor(std::uint32_t address);

// Cuts a binary into records of recordSize bytes (the last one shorter) at
// consecutive addresses from baseAddress. recordSize is held to 1 .. kMaxDataLength.
std::vector<TContainerRecord> SplitIntoRecords(std::span<const std::uint8_t> binary,
                                               std::uint32_t baseAddress, std::size_t recordSize = 256);
