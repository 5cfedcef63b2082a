/*
 * Writes firmware containers in the ContainerFormat layout. First comes a 58-byte header carrying
 * the version, build time, marker and an additive checksum, stored behind its plain 2-byte seed.
 * Then come records of seed, address, length, reserved field and a payload sealed by
 * SealRecordPayload. SplitIntoRecords cuts a binary into records with seeds derived from their
 * addresses. BuildContainer joins the pieces and fails as a whole when any piece does not fit.
 */
#include "firmware/container_writer.h"

#include "firmware/device_payload.h"
#include "firmware/scrambler.h"

#include <algorithm>
#include <limits>

namespace CF = ContainerFormat;

namespace {

bool PutText(ByteString& header, std::size_t offset, std::size_t size, std::string_view text) {
    if (text.size() > size) {
        return false;
    }
    // Only the text's own bytes are replaced, so the rest of the field keeps the zeros the header
    // began with and a shorter text ends up zero-padded.
    header.replace(offset, text.size(), text);
    return true;
}

void PutLe(ByteString& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

std::optional<ByteString> MakePlainHeader(std::string_view version, std::string_view buildTimeText,
                                          std::string_view marker) {
    ByteString header(CF::kHeaderSize, '\0');
    if (!PutText(header, CF::kVersionOffset, CF::kVersionSize, version) ||
        !PutText(header, CF::kBuildTimeOffset, CF::kBuildTimeSize, buildTimeText) ||
        !PutText(header, CF::kMarkerOffset, CF::kMarkerSize, marker)) {
        return std::nullopt;
    }
    std::uint8_t sum = 0;
    // The checksum is the sum modulo 256 of every header byte before it; for example, bytes
    // summing to 300 store 44.
    for (std::size_t i = 0; i < CF::kChecksumOffset; ++i) {
        sum = static_cast<std::uint8_t>(sum + ByteAt(header, i));
    }
    header[CF::kChecksumOffset] = static_cast<char>(sum);
    return header;
}

ByteString SealHeader(const ByteString& plainHeader, std::uint16_t seed) {
    ByteString plain = plainHeader;
    plain.resize(CF::kHeaderSize, '\0');
    ByteString sealed;
    // The seed itself is stored plain, ahead of the scrambled header.
    PutLe(sealed, seed, 2);
    ByteString scrambled;
    ScrambleStr(plain, 1, scrambled, seed);
    return sealed + scrambled;
}

std::optional<ByteString> MakeRecord(const TContainerRecord& record) {
    if (record.Data.size() > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    ByteString out;
    out.reserve(CF::kRecordPrefixSize + CF::kPayloadExtra + record.Data.size());
    PutLe(out, record.Seed, 2);
    PutLe(out, record.Address, 4);
    // The length field holds L, the plain data size, although the payload that follows also
    // carries the four address bytes.
    PutLe(out, static_cast<std::uint32_t>(record.Data.size()), 2);
    PutLe(out, record.Reserved, 2);
    out += SealRecordPayload(record.Address, AsBytes(record.Data), record.Seed);
    return out;
}

std::optional<ByteString> BuildContainer(const TContainerHeader& header,
                                         std::span<const TContainerRecord> records) {
    // BuildTime is written as decimal text, so it must fit the 15-byte field.
    const auto plain = MakePlainHeader(header.Version, std::to_string(header.BuildTime), header.Marker);
    if (!plain) {
        return std::nullopt;
    }
    ByteString out = SealHeader(*plain, header.Seed);
    for (const TContainerRecord& record : records) {
        const auto stored = MakeRecord(record);
        if (!stored) {
            return std::nullopt;
        }
        out += *stored;
    }
    return out;
}

std::uint16_t RecordSeedFor(std::uint32_t address) {
    // A few xorshift rounds spread neighbouring addresses over the whole seed range.
    std::uint32_t x = address ^ 0x9E3779B9u;
    for (int i = 0; i < 3; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    // The high half is folded into the low one before the cut to 16 bits.
    return static_cast<std::uint16_t>(x ^ (x >> 16));
}

std::vector<TContainerRecord> SplitIntoRecords(std::span<const std::uint8_t> binary,
                                               std::uint32_t baseAddress, std::size_t recordSize) {
    // The clamp stops a zero size from looping for ever and keeps every record within the loader's
    // payload buffer.
    recordSize = std::clamp<std::size_t>(recordSize, 1, CF::kMaxDataLength);
    std::vector<TContainerRecord> records;
    records.reserve((binary.size() + recordSize - 1) / recordSize);
    for (std::size_t offset = 0; offset < binary.size(); offset += recordSize) {
        const std::size_t size = std::min(recordSize, binary.size() - offset);
        TContainerRecord record;
        // Addresses advance by the bytes already taken. With base 0x1000 and size 256, records
        // start at 0x1000, 0x1100 and so on, and a 600-byte binary gives records of 256, 256 and
        // 88 bytes.
        record.Address = baseAddress + static_cast<std::uint32_t>(offset);
        record.Seed = RecordSeedFor(record.Address);
        record.Data.assign(reinterpret_cast<const char*>(binary.data() + offset), size);
        records.push_back(std::move(record));
    }
    return records;
}
