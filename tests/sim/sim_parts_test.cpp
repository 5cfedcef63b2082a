/*
 * Checks the simulator's parts one at a time, with no serial line involved. It covers the flash
 * model's write outcomes and erase rules, the request parser's splitting of a byte stream into
 * messages, and the device image's date text and version number. It also covers the embedded image
 * loader and the answer frames. Each test builds its own objects, so no state carries over from
 * one test to the next.
 */
#include "core/notice.h"
#include "firmware/firmware.h"
#include "protocol/frame.h"
#include "resources/embedded_image.h"
#include "sim/answers.h"
#include "sim/device_image.h"
#include "sim/flash_model.h"
#include "sim/request_parser.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Gives count copies of value; a count of zero gives an empty buffer, which the "no data" case
// relies on.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t value) {
    return std::vector<std::uint8_t>(count, value);
}

// Each row starts from the same flash: 0x1000 bytes at 0x10000, just erased, holding one record of
// 64 bytes of 0xAB at 0x10100..0x1013F. Only the row's single write differs.
TEST(SimFlashModel, WriteChecksTheRecordAgainstTheFlashAndEarlierRecords) {
    struct TCase {
        const char* Name;
        std::uint32_t Address;
        std::size_t Length;
        std::uint8_t Value;
        TFlashWrite Expected;
    };
    // The flash holds 0x1000 bytes from 0x10000; the record 0x10100..0x1013F is already in.
    const TCase cases[] = {
        {"fresh place", 0x10000, 64, 1, TFlashWrite::Written},
        {"same record again", 0x10100, 64, 0xAB, TFlashWrite::Repeated},
        {"same place, other bytes", 0x10100, 64, 0xAC, TFlashWrite::Overlap},
        {"overlaps the end", 0x1013F, 4, 1, TFlashWrite::Overlap},
        {"overlaps the start", 0x100FE, 4, 1, TFlashWrite::Overlap},
        {"right behind it", 0x10140, 4, 1, TFlashWrite::Written},
        {"ends at the last byte", 0x10FFC, 4, 1, TFlashWrite::Written},
        {"runs past the end", 0x10FFD, 4, 1, TFlashWrite::OutsideFlash},
        {"below the region", 0xFFFF, 1, 1, TFlashWrite::OutsideFlash},
        {"near 4 GiB", 0xFFFFFFFF, 2, 1, TFlashWrite::OutsideFlash},
        {"no data", 0x10000, 0, 1, TFlashWrite::BadLength},
        {"too long", 0x10000, TFlashModel::MaxRecordData + 1, 1, TFlashWrite::BadLength},
    };
    // Boundaries traced: 0x10FFC + 4 = 0x11000, which is exactly the end (0x10000 + 0x1000), so
    // that write is Written. 0x10FFD + 4 = 0x11001 is one byte past the end. 0xFFFFFFFF + 2 wraps
    // to 0x1 in 32 bits, and that row still expects OutsideFlash.
    for (const TCase& c : cases) {
        // A new model for each row, so a record written by one row cannot turn the next row into
        // Overlap.
        TFlashModel flash(0x10000, 0x1000);
        flash.Erase();
        // Without this Erase every Write returns NotErased, as the next test shows.
        ASSERT_EQ(flash.Write(0x10100, Bytes(64, 0xAB)), TFlashWrite::Written);
        EXPECT_EQ(flash.Write(c.Address, Bytes(c.Length, c.Value)), c.Expected) << c.Name;
        // Offset 0x100 is address 0x10100 minus the base 0x10000. After any outcome, refused ones
        // included, the earlier record must still read 0xAB, so a failed or overlapping write
        // changes nothing.
        EXPECT_EQ(flash.Content()[0x100], 0xAB) << c.Name;
    }
}

TEST(SimFlashModel, NeedsAnEraseFirstAndEraseForgetsTheRecords) {
    TFlashModel flash(0x10000, 0x100);
    EXPECT_FALSE(flash.EverErased());
    // Before the first Erase the model refuses every write, whatever its place.
    EXPECT_EQ(flash.Write(0x10000, Bytes(4, 1)), TFlashWrite::NotErased);
    flash.Erase();
    EXPECT_EQ(flash.Write(0x10000, Bytes(4, 1)), TFlashWrite::Written);
    EXPECT_EQ(flash.RecordsSinceErase(), 1u);
    flash.Erase();
    EXPECT_EQ(flash.RecordsSinceErase(), 0u);
    // Erase also fills the whole content with 0xFF, not only the recorded ranges.
    EXPECT_EQ(flash.Content(), Bytes(0x100, 0xFF));
    // A record of 0xFF bytes leaves the flash erased, but its place is taken.
    EXPECT_EQ(flash.Write(0x10010, Bytes(4, 0xFF)), TFlashWrite::Written);
    // 0x10012..0x10015 shares two bytes with 0x10010..0x10013. Overlap is judged by the recorded
    // ranges, not by the content, so 0xFF over 0xFF still counts.
    EXPECT_EQ(flash.Write(0x10012, Bytes(4, 0xFF)), TFlashWrite::Overlap);
}

// Feeds everything in one go and drains Next until it returns nothing. Bytes of an unfinished
// message stay inside the parser and do not appear in the result.
std::vector<TSimMessage> ParseAll(TSimRequestParser& parser, const ByteString& bytes) {
    parser.Feed(AsBytes(bytes));
    std::vector<TSimMessage> messages;
    while (auto message = parser.Next()) {
        messages.push_back(*message);
    }
    return messages;
}

TEST(SimRequestParser, SplitsTheStreamIntoMessagesAndResynchronises) {
    // Length 0x0002 covers the two bytes that follow. The last of them is taken as the checksum,
    // and this row expects it to be classed BadChecksum, not Noise.
    const ByteString badChecksum = BytesOf({0xEE, 0xEE, 0x00, 0x02, 0x01, 0x00});
    TSimRequestParser parser;
    const auto messages =
        ParseAll(parser, BytesOf({0x41, 0xFF}) + frames::appGetVersion + frames::cmdGetMac + badChecksum +
                             frames::appReset + BytesOf({0xEE}) + frames::cmdGetLoaderVersion);
    const std::vector<std::pair<TSimMessageKind, ByteString>> expected = {
        {TSimMessageKind::Noise, BytesOf({0x41, 0xFF})},
        {TSimMessageKind::AppGetVersion, frames::appGetVersion},
        {TSimMessageKind::BootFrame, frames::cmdGetMac},
        {TSimMessageKind::BadChecksum, badChecksum},
        {TSimMessageKind::AppReset, frames::appReset},
        {TSimMessageKind::Noise, BytesOf({0xEE})},
        {TSimMessageKind::BootFrame, frames::cmdGetLoaderVersion},
    };
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].Kind, expected[i].first) << i;
        EXPECT_EQ(messages[i].Bytes, expected[i].second) << i;
    }
    // Every fed byte ended up in some message.
    EXPECT_FALSE(parser.HasPending());
}

TEST(SimRequestParser, WaitsForTheRestOfAMessageAndDropsItWhenAsked) {
    TSimRequestParser parser;
    const ByteString frame = frames::cmdExitBoot;
    // Three bytes are not yet a whole frame, so nothing comes out and the bytes wait as pending.
    EXPECT_TRUE(ParseAll(parser, frame.substr(0, 3)).empty());
    EXPECT_TRUE(parser.HasPending());
    const auto rest = ParseAll(parser, frame.substr(3));
    ASSERT_EQ(rest.size(), 1u);
    // The single message holds the bytes of both feeds joined.
    EXPECT_EQ(rest[0].Bytes, frame);

    EXPECT_TRUE(ParseAll(parser, frames::appReset.substr(0, 4)).empty());
    // DropPending hands the partial frame back as Noise and empties the buffer.
    const auto dropped = parser.DropPending();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->Kind, TSimMessageKind::Noise);
    EXPECT_FALSE(parser.HasPending());
    // A length outside what the device takes is no frame.
    const auto tooLong = ParseAll(parser, BytesOf({0xEE, 0xEE, 0x04, 0x06, 0x00}));
    ASSERT_FALSE(tooLong.empty());
    EXPECT_EQ(tooLong[0].Kind, TSimMessageKind::Noise);
}

TEST(SimDeviceImage, DateTextAndVersionNumberAsTheToolReadsThem) {
    EXPECT_EQ(ProgramDateText(1763640000), "Nov 20 2025  12:00:00");
    // Twelve days back and 3661 s (1 h 1 min 1 s) on give the expected text. The one-digit day is
    // padded with a space, and two spaces come before the time.
    EXPECT_EQ(ProgramDateText(1318939200 - 12 * 86400 + 3661), "Oct  6 2011  13:01:01");
    // Only "1.0" followed by decimal digits is read: "1.08" gives 8, "1.012" gives 12, "1.0255"
    // gives 255.
    EXPECT_EQ(VersionNumberOf("1.08"), 8);
    EXPECT_EQ(VersionNumberOf("1.012"), 12);
    EXPECT_EQ(VersionNumberOf("1.0255"), 255);
    // Rejected: no digits, another prefix, another major number, 256 (one past 255), a non-digit,
    // a sign, and a leading space.
    for (const char* bad : {"1.0", "1.1", "2.08", "1.0256", "1.0x", "1.0-1", " 1.08"}) {
        EXPECT_FALSE(VersionNumberOf(bad).has_value()) << bad;
    }

    // The date text through the tool's own reader.
    TSilentNotices notices;
    // Used only to read the date back; it gets silent notices and an empty image.
    TFirmWare reader(notices, {});
    // Round trip: the text built by ProgramDateText must come back through DeviceDate as the same
    // fields.
    reader.SetDeviceInfo(ProgramDateText(1318939200 - 12 * 86400 + 3661), "1.07");
    const TDeviceDate date = reader.DeviceDate();
    EXPECT_EQ(date.Year, 2011);
    EXPECT_EQ(date.Month, 10);
    EXPECT_EQ(date.Day, 6);
    EXPECT_EQ(date.Hour, 13);
    EXPECT_EQ(date.Minute, 1);
    EXPECT_EQ(date.Second, 1);
}

TEST(SimDeviceImage, EmbeddedImageIsUnderstood) {
    std::string error;
    // An empty path loads the image built into the program; 0x10000 and 0x70000 are the flash base
    // and size.
    const auto expected = LoadExpectedImage("", 0x10000, 0x70000, error);
    ASSERT_TRUE(expected.has_value()) << error;
    EXPECT_EQ(expected->Program.Version, 8);
    EXPECT_EQ(expected->Program.DateText, "Nov 20 2025  12:00:00");
    // 241,356 data bytes from 0x10000 on, erased bytes after them.
    ASSERT_EQ(expected->FlashContent.size(), 0x70000u);
    // Byte 241356 is the first one past the data, so it must still be erased.
    EXPECT_EQ(expected->FlashContent[241356], 0xFF);

    // With the base at 0x20000 the data at 0x10000 lies below the flash, and the error says
    // "outside".
    EXPECT_FALSE(LoadExpectedImage("", 0x20000, 0x70000, error).has_value());
    EXPECT_NE(error.find("outside"), std::string::npos);
    EXPECT_FALSE(LoadExpectedImage("/nonexistent/image.bin", 0x10000, 0x70000, error).has_value());
    EXPECT_NE(error.find("not found"), std::string::npos);
}

TEST(SimAnswers, VersionAnswerCarriesTheMarkAndTheVersionWhereTheToolLooks) {
    const ByteString answer = SimAnswer::Version(8, "Nov 20 2025  12:00:00");
    ASSERT_EQ(answer.size(), SimAnswer::VersionAnswerSize);
    EXPECT_EQ(answer.substr(0, 4), frames::appVersionAnswerMark);
    EXPECT_EQ(ByteAt(answer, SimAnswer::VersionOffset), 8);
    EXPECT_EQ(answer.substr(SimAnswer::VersionDateOffset, 21), "Nov 20 2025  12:00:00");
    // The last byte is Checksum8 over all the bytes before it.
    EXPECT_EQ(Checksum8(AsBytes(answer).data(), answer.size() - 1), ByteAt(answer, answer.size() - 1));
    // Status builds prefix, length 3, command, status and checksum: seven bytes in all.
    EXPECT_EQ(SimAnswer::Status(0x08, 0), BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x08, 0x00, 0xE7}));
}

} // namespace
