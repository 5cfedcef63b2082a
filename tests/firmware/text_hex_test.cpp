/*
 * Tests the text and hex helpers: hex parsing, hex and dump formatting, buffer copies, the
 * day-count conversion and trimming. Indexes and counts past a buffer are cut to it, and negative
 * ones give empty results. The dump and BufToStrMax cap their input at 32768 bytes.
 */
#include "firmware/text_hex.h"

#include <climits>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

TEST(HexTextToInt, DropsNonDigitsAndRejectsTooManyDigits) {
    struct TCase {
        std::string_view text;
        std::int32_t expected;
    };
    // Non-hex characters are skipped, so "0x1A" parses as the digits 0, 1, A. Eight or more digits
    // give 0 even when leading zeros make them up, so seven digits is the most accepted.
    const TCase cases[] = {
        {"1A", 26},
        {"0x1A", 26},     // x dropped, the leading zero adds nothing
        {"ff ff", 65535}, // blank dropped, lower case counts
        {"FFFFFFF", 268435455},
        {"12345678", 0}, // eight digits
        {"0000001A", 0}, // leading zeros count as digits too
        {"", 0},
        {"G", 0},
        {"\xC5\x82"
         "7",
         7}, // bytes above 127 are no digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexTextToInt(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(HexTextToBytes, ConvertsPairsAndAppendsChecksum) {
    struct TCase {
        std::string_view text;
        bool withChecksum;
        ByteString expected;
    };
    // Each pair of characters makes a byte, with a non-hex character counting as zero within its
    // pair. The checksum is the low byte of the sum: 0x0A + 0x1B gives 0x25, 0xFF + 0xFF = 0x1FE
    // gives 0xFE, and no bytes give 0x00.
    const TCase cases[] = {
        {"0A1B", true, BytesOf({0x0A, 0x1B, 0x25})},
        {"ABC", false, BytesOf({0xAB})}, // a lone last character is ignored
        {"", true, BytesOf({0x00})},
        {"G5", false, BytesOf({0x05})}, // the pair, not the digit, makes a byte
        {"FFFF", true, BytesOf({0xFF, 0xFF, 0xFE})},
        {"", false, ByteString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexTextToBytes(c.text, c.withChecksum), c.expected) << "text: " << c.text;
    }
}

TEST(BufToStr, CopiesUpToLastIndexWithinBuffer) {
    // The second argument is the last index copied, inclusive: 0 copies one byte and 3 copies
    // four.
    const auto buf = Bytes({0x00, 0x41, 0x00, 0xFF});
    EXPECT_EQ(BufToStr(buf, 0), BytesOf({0x00}));
    EXPECT_EQ(BufToStr(buf, -1), ByteString());
    EXPECT_EQ(BufToStr(buf, INT32_MIN), ByteString());
    EXPECT_EQ(BufToStr(buf, 3), BytesOf({0x00, 0x41, 0x00, 0xFF}));
    // Indexes past the buffer are cut to it instead of reading beyond.
    EXPECT_EQ(BufToStr(buf, 100), BytesOf({0x00, 0x41, 0x00, 0xFF}));
    EXPECT_EQ(BufToStr(buf, INT32_MAX), BytesOf({0x00, 0x41, 0x00, 0xFF}));
    EXPECT_EQ(BufToStr({}, 5), ByteString());
}

TEST(IntToHexEven, PadsToAnEvenNumberOfUpperCaseDigits) {
    // A leading zero pads the digits to an even count; 2748 is ABC and becomes 0ABC.
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0, "00"},        {5, "05"}, {255, "FF"}, {256, "0100"}, {2748, "0ABC"}, {0xFFFFFFFF, "FFFFFFFF"},
        {0x1000, "1000"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(IntToHexEven(value), expected) << value;
    }
}

TEST(BufToHexDump, ThreeCharactersPerByteCappedAndBounded) {
    EXPECT_EQ(BufToHexDump(Bytes({0x0A, 0xFF}), 2), "0A FF ");
    EXPECT_EQ(BufToHexDump(Bytes({0x0A, 0xFF}), 0), "");
    EXPECT_EQ(BufToHexDump(Bytes({0x0A, 0xFF}), 1), "0A ");
    EXPECT_EQ(BufToHexDump(Bytes({0x0A, 0xFF}), 9), "0A FF "); // count cut to the buffer

    // 40000 input bytes give 98304 characters, which is 32768 bytes at three characters each.
    const std::vector<std::uint8_t> big(40000, 0xC3);
    const std::string dump = BufToHexDump(big, 40000);
    ASSERT_EQ(dump.size(), 98304u);
    EXPECT_EQ(dump.substr(dump.size() - 3), "C3 ");
}

TEST(BufToStrMax, ReplacesOutputWithCappedCount) {
    const auto buf = Bytes({1, 2, 3});
    // A zero count leaves the old output in place; any other count replaces it.
    ByteString out = "keep";
    BufToStrMax(buf, 0, out);
    EXPECT_EQ(out, "keep");
    BufToStrMax(buf, 2, out);
    EXPECT_EQ(out, BytesOf({1, 2}));
    BufToStrMax(buf, 10, out);
    EXPECT_EQ(out, BytesOf({1, 2, 3}));

    const std::vector<std::uint8_t> big(40000, 7);
    BufToStrMax(big, 40000, out);
    EXPECT_EQ(out.size(), 32768u);
}

TEST(BufToHex, TwoDigitsPerByteWithoutSeparators) {
    // As with BufToStr, the second argument is the last index, so 1 covers both bytes.
    EXPECT_EQ(BufToHex(Bytes({0xDE, 0xAD}), 1), "DEAD");
    EXPECT_EQ(BufToHex(Bytes({0, 1, 2, 0xAB, 0xCD, 0xEF}), 5), "000102ABCDEF");
    EXPECT_EQ(BufToHex(Bytes({0xDE, 0xAD}), -1), "");
    EXPECT_EQ(BufToHex(Bytes({0xDE, 0xAD}), 7), "DEAD");
}

TEST(UnixTimeToDateTime, CountsDaysFrom1899) {
    // 25569 is the number of days from 1899-12-30 to 1970-01-01, and seconds add as a fraction of
    // a day, so 43200 s is half a day.
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400), 25570.0);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(43200), 25569.5);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(-86400), 25568.0);
}

TEST(TrimText, RemovesControlAndBlankCharactersOnly) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes in the string, so trailing zeros are trimmed like blanks.
    EXPECT_EQ(TrimText("  1.08\0\0\0"s), "1.08");
    EXPECT_EQ(TrimText("\t a b \r\n"), "a b");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_EQ(TrimText(""), "");
    EXPECT_EQ(TrimText("\xC5\x82"), "\xC5\x82"); // bytes above 127 are not blanks
    // TrimRightText leaves the left side alone, leading blanks included.
    EXPECT_EQ(TrimRightText("  x \x01"), "  x");
    EXPECT_EQ(TrimRightText("\x20\x20"), "");
}

} // namespace
