/*
 * Tests Checksum8, the fixed request frames and ExtractFrame. Each extraction test fills the
 * fixture's TRxBuf, extracts into the work buffer, and checks the result, the work buffer and what
 * stays in the receive buffer. Together they fix the layout: two prefix bytes, a big-endian length
 * L from 2 to 300, then L bytes whose last is the checksum of every byte before it, 4 + L bytes in
 * all.
 */
#include "protocol/frame.h"
#include "serial/rx_buffer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

ByteString Bytes(std::initializer_list<std::uint8_t> b) {
    return BytesOf(b);
}

ByteString WorkPrefix(const TWorkBuffer& work, std::size_t n) {
    return ByteString(reinterpret_cast<const char*>(work.data()), n);
}

struct TRxFixture : ::testing::Test {
    TRxBuf rx;
    TWorkBuffer work{};

    // Clears before appending, so each call replaces the buffer's contents instead of adding to
    // them.
    void Fill(const ByteString& bytes) {
        rx.ClearRxBuf();
        rx.AppendRx(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // The receive buffer is passed as well as its contents, which lets ExtractFrame empty it, as
    // the wrong-checksum test expects.
    bool Extract() { return ExtractFrame(rx.GetRxBuf(), work, rx); }
};

TEST(Checksum8, WrapsWithoutComplement) {
    const auto bytes = Bytes({0xEE, 0xEE, 0x00, 0x02, 0x00});
    // 0xEE + 0xEE + 0x02 = 0x1DE, kept as its low byte 0xDE with no inversion.
    EXPECT_EQ(Checksum8(AsBytes(bytes).data(), bytes.size()), 0xDE);
}

TEST(Frames, FixedRequestsCarryTheirChecksums) {
    struct Case {
        const ByteString& frame;
        ByteString expected;
    };
    // In each boot command frame the four leading bytes sum to 0xDE modulo 256, so the checksum is
    // 0xDE plus the command byte, e.g. 0xDE + 0x0A = 0xE8.
    const std::vector<Case> cases = {
        {frames::cmdEnterBoot, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x00, 0xDE})},
        {frames::cmdGetLoaderVersion, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF})},
        {frames::cmdGetProgramInfo, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x02, 0xE0})},
        {frames::cmdGetMac, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x04, 0xE2})},
        {frames::cmdGetSerial, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x06, 0xE4})},
        {frames::cmdClearFlash, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x08, 0xE6})},
        {frames::cmdExitBoot, Bytes({0xEE, 0xEE, 0x00, 0x02, 0x0A, 0xE8})},
        {frames::appReset, Bytes({0xFF, 0xFF, 0x00, 0x02, 0x05, 0x05})},
        {frames::appGetVersion, Bytes({0xFF, 0xFF, 0x02, 0x03, 0x03})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, c.expected);
    }
}

TEST_F(TRxFixture, FindsFrameAfterStrayBytesAndLeavesThemInTheBuffer) {
    const auto input = Bytes({0x41, 0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE7});
    Fill(input);
    // Prefilled with 0x55 so the loop below proves the bytes after the frame are zeroed, not
    // merely left alone.
    work.fill(0x55);
    ASSERT_TRUE(Extract());
    EXPECT_EQ(WorkPrefix(work, 7), input.substr(1));
    for (std::size_t i = 7; i < WorkBufferSize; ++i) {
        ASSERT_EQ(work[i], 0) << i;
    }
    // Extraction copies without consuming: the stray byte and the frame all remain.
    EXPECT_EQ(rx.GetRxBuf(), input);
}

TEST_F(TRxFixture, IncompleteFrameWaitsForItsLastByte) {
    Fill(Bytes({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00}));
    EXPECT_FALSE(Extract());
    EXPECT_EQ(rx.GetRxBuf().size(), 6u);
    const std::uint8_t last = 0xE7;
    rx.AppendRx(&last, 1);
    EXPECT_TRUE(Extract());
}

TEST_F(TRxFixture, WrongChecksumEmptiesTheBuffer) {
    // 0xE6 is one below the right checksum 0xE7; the whole buffer is dropped, the valid frame
    // behind it included.
    Fill(Bytes({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE6, 0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    EXPECT_FALSE(Extract());
    EXPECT_TRUE(rx.GetRxBuf().empty());
}

TEST_F(TRxFixture, LengthOutsideTwoToThreeHundredIsNeverAccepted) {
    for (int length : {0, 1, 301, 0xEE00}) {
        ByteString frame = Bytes({0xEE, 0xEE, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF), 0x01});
        frame.append(400, '\0');
        Fill(frame.substr(0, 999));
        EXPECT_FALSE(Extract()) << length;
        // 5 + 400 = 405 bytes, all kept, since a rejected length does not clear the buffer.
        EXPECT_EQ(rx.GetRxBuf().size(), std::min<std::size_t>(frame.size(), 999))
            << "buffer kept for " << length;
    }
}

TEST_F(TRxFixture, LongestFrameIsAcceptedOnceComplete) {
    ByteString text = Bytes({0xEE, 0xEE, 0x01, 0x2C, 0x02});
    text.append(298, '\x7F');
    // Length 0x012C = 300 and BuildFrame appends the checksum, giving 4 + 300 = 304 bytes, so 303
    // bytes are one short.
    const ByteString frame = BuildFrame(text);
    ASSERT_EQ(frame.size(), 304u);
    Fill(frame.substr(0, 303));
    EXPECT_FALSE(Extract());
    Fill(frame);
    ASSERT_TRUE(Extract());
    EXPECT_EQ(WorkPrefix(work, 304), frame);
}

TEST_F(TRxFixture, OnlyTheFirstPrefixIsExamined) {
    // The third EE belongs to the length, so L reads 0xEE00 and nothing is found.
    Fill(Bytes({0xEE, 0xEE, 0xEE, 0x00, 0x02, 0x01, 0xDF}));
    EXPECT_FALSE(Extract());
    EXPECT_EQ(rx.GetRxBuf().size(), 7u);

    Fill(frames::cmdGetMac + frames::cmdGetSerial);
    ASSERT_TRUE(Extract());
    EXPECT_EQ(work[FrameCommandOffset], cmd::GetMac);
}

TEST_F(TRxFixture, NothingWithoutPrefixOrWithTooFewBytes) {
    // With no prefix, or with too few bytes after it to hold the length, the result is false and
    // the buffer stays as it was.
    for (const auto& input : {ByteString{}, Bytes({0x01, 0x02, 0x03}), Bytes({0x00, 0xEE, 0xEE, 0x00})}) {
        Fill(input);
        EXPECT_FALSE(Extract());
        EXPECT_EQ(rx.GetRxBuf(), input);
    }
}

} // namespace
