/*
 * Checks the byte layout made by the container writer. It covers a 58-byte plain header with
 * zero-padded text fields and a trailing sum byte, and a sealed header that puts its 16-bit seed
 * in front. It also covers records with a 10-byte little-endian head before a scrambled payload,
 * and the splitting of a binary into records. Scrambled parts are checked by running DescrambleStr
 * or OpenRecordPayload back over them and comparing the result with the plain input.
 */
#include "firmware/container_format.h"
#include "firmware/container_writer.h"
#include "firmware/device_payload.h"
#include "firmware/scrambler.h"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(ContainerWriter, HeaderFieldsAreZeroPaddedAndChecksummed) {
    const auto plain = MakePlainHeader("1.08", "1763640000", "13");
    ASSERT_TRUE(plain);
    // Bytes 0 to 9 hold the version, 10 to 24 the date text, 25 and 26 the marker, 27 to 56 zeros
    // and 57 the checksum. Each text field is padded with NULs to its width.
    ASSERT_EQ(plain->size(), 58u);
    EXPECT_EQ(plain->substr(0, 10), ByteString("1.08") + ByteString(6, '\0'));
    EXPECT_EQ(plain->substr(10, 15), ByteString("1763640000") + ByteString(5, '\0'));
    EXPECT_EQ(plain->substr(25, 2), "13");
    EXPECT_EQ(plain->substr(27, 30), ByteString(30, '\0'));
    unsigned sum = 0;
    for (std::size_t i = 0; i < 57; ++i) {
        sum += ByteAt(*plain, i);
    }
    // The last byte is the sum of the first 57 bytes modulo 256.
    EXPECT_EQ(ByteAt(*plain, 57), sum % 256);

    // A field longer than its width (11 over 10, 16 over 15, 3 over 2) makes MakePlainHeader
    // return nothing.
    EXPECT_FALSE(MakePlainHeader("12345678901", "0", "13"));
    EXPECT_FALSE(MakePlainHeader("1", "1234567890123456", "13"));
    EXPECT_FALSE(MakePlainHeader("1", "0", "133"));
}

TEST(ContainerWriter, SealedHeaderStartsWithLittleEndianSeed) {
    const auto plain = MakePlainHeader("1.08", "0", "13");
    ASSERT_TRUE(plain);
    const ByteString sealed = SealHeader(*plain, 0x4B46);
    ASSERT_EQ(sealed.size(), 60u);
    // The seed 0x4B46 is stored low byte first, as 0x46 then 0x4B. The 58 scrambled header bytes
    // follow it, making 60 in all.
    EXPECT_EQ(sealed.substr(0, 2), BytesOf({0x46, 0x4B}));
    ByteString back;
    DescrambleStr(sealed.substr(2), 1, back, 0x4B46);
    EXPECT_EQ(back, *plain);
}

TEST(ContainerWriter, RecordLayout) {
    const TContainerRecord record{0x12345678, 0xBEEF, BytesOf({1, 2, 3}), 20};
    const auto stored = MakeRecord(record);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u + 14u);
    // The head holds seed 0xBEEF and address 0x12345678, both little-endian, then the data length
    // 3 and the value 20 as two bytes each. The 4 address bytes and 3 data bytes after it make 17
    // bytes in all.
    EXPECT_EQ(stored->substr(0, 10), BytesOf({0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0x03, 0x00, 20, 0x00}));

    // The payload: the address big-endian, then the data, scrambled as one stream.
    ByteString payload;
    DescrambleStr(stored->substr(10), 1, payload, 0xBEEF);
    EXPECT_EQ(payload, BytesOf({0x12, 0x34, 0x56, 0x78, 1, 2, 3}));

    TContainerRecord tooLong = record;
    tooLong.Data.assign(0x10000, 'x');
    // 0x10000 data bytes exceed what a two-byte length can hold, so MakeRecord refuses the record.
    EXPECT_FALSE(MakeRecord(tooLong));
}

TEST(ContainerWriter, OpenRecordPayloadNeedsTheAddress) {
    // Three bytes are fewer than the 4-byte address, so opening fails. A payload holding just an
    // address opens with empty data.
    EXPECT_FALSE(OpenRecordPayload(BytesOf({1, 2, 3}), 0));
    const ByteString sealed = SealRecordPayload(0xA1B2C3D4, {}, 77);
    const auto opened = OpenRecordPayload(sealed, 77);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Address, 0xA1B2C3D4);
    EXPECT_TRUE(opened->Data.empty());
}

TEST(ContainerWriter, SplitIntoRecordsCoversTheBinaryAtConsecutiveAddresses) {
    ByteString binary;
    for (int i = 0; i < 1000; ++i) {
        binary.push_back(static_cast<char>(i * 13));
    }
    struct TCase {
        std::size_t recordSize;
        std::size_t expectedSize; // after holding to 1 .. 1021
    };
    for (const TCase c : {TCase{256, 256}, TCase{1000, 1000}, TCase{3, 3}, TCase{0, 1}, TCase{5000, 1021}}) {
        const auto records = SplitIntoRecords(AsBytes(binary), 0xFFFFFF00, c.recordSize);
        // The expected count is a ceiling division. For size 256 it is (1000 + 255) / 256 = 4
        // records. A size of 0 becomes 1, and 5000 becomes 1021.
        ASSERT_EQ(records.size(), (binary.size() + c.expectedSize - 1) / c.expectedSize) << c.recordSize;
        ByteString joined;
        std::set<std::uint16_t> seeds;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Addresses start at 0xFFFFFF00 and step by the record size, wrapping within 32 bits.
            // With size 256, the second record lands at 0.
            EXPECT_EQ(records[i].Address, static_cast<std::uint32_t>(0xFFFFFF00 + i * c.expectedSize));
            EXPECT_EQ(records[i].Seed, RecordSeedFor(records[i].Address));
            EXPECT_EQ(records[i].Reserved, 20);
            EXPECT_LE(records[i].Data.size(), c.expectedSize);
            joined += records[i].Data;
            seeds.insert(records[i].Seed);
        }
        EXPECT_EQ(joined, binary);
        if (records.size() > 10) {
            EXPECT_GT(seeds.size(), records.size() / 2) << "seeds should vary from record to record";
        }
    }
    // An empty binary yields no records.
    EXPECT_TRUE(SplitIntoRecords({}, 0).empty());
}

} // namespace
