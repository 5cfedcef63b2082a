/*
 * Seals a record's data by putting its address, big-endian, in front and scrambling the whole with
 * the record's seed; opening reverses both steps.
 */
#include "firmware/device_payload.h"

#include "firmware/container_format.h"
#include "firmware/scrambler.h"

ByteString SealRecordPayload(std::uint32_t address, std::span<const std::uint8_t> data, std::uint16_t seed) {
    ByteString plain;
    plain.reserve(ContainerFormat::kPayloadExtra + data.size());
    // Most significant byte first: address 0x00012345 becomes 00 01 23 45, unlike the
    // little-endian record header.
    for (int shift = 24; shift >= 0; shift -= 8) {
        plain.push_back(static_cast<char>((address >> shift) & 0xFF));
    }
    plain.append(reinterpret_cast<const char*>(data.data()), data.size());
    ByteString sealed;
    ScrambleStr(plain, 1, sealed, seed);
    return sealed;
}

std::optional<TOpenedPayload> OpenRecordPayload(const ByteString& stored, std::uint16_t seed) {
    // A stored payload shorter than the four address bytes cannot be opened.
    if (stored.size() < ContainerFormat::kPayloadExtra) {
        return std::nullopt;
    }
    ByteString plain;
    DescrambleStr(stored, 1, plain, seed);
    TOpenedPayload opened;
    for (std::size_t i = 0; i < ContainerFormat::kPayloadExtra; ++i) {
        opened.Address = (opened.Address << 8) | ByteAt(plain, i);
    }
    opened.Data = plain.substr(ContainerFormat::kPayloadExtra);
    return opened;
}
