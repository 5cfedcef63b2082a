#pragma once

#include "core/byte_string.h"

#include <cstdint>
#include <optional>
#include <span>

// What our device model expects inside a record payload: the record's 32-bit target
// address, big-endian, then the L data bytes; the whole L + 4 bytes are scrambled
// with the record's seed from the first byte on. The loader never looks inside; the
// writer and the simulated device do.

ByteString SealRecordPayload(std::uint32_t address, std::span<const std::uint8_t> data, std::uint16_t seed);

struct TOpenedPayload {
    std::uint32_t Address = 0;
    ByteString Data;
};

// Descrambles a stored payload; nullopt when it is too short to hold the address.
std::optional<TOpenedPayload> OpenRecordPayload(const ByteString& stored, std::uint16_t seed);
