/*
 * Exercises TFirmWare::LoadImage on container files written to a temporary directory. Each test
 * builds an image from a header and records with the test_support helpers, often cuts or edits it,
 * and loads it through the fixture. It then checks the result, LastError and LastErrorText, the
 * record list, GetInfo and the notices shown. Most failing cases also expect an empty record list
 * afterwards, so a refused image leaves none of its records behind. A bad header checksum shows a
 * notice, while a wrong marker, an unparsable build time and an unreadable file are expected to
 * stay silent.
 */
#include "firmware/container_format.h"
#include "firmware/device_payload.h"
#include "firmware/firmware.h"
#include "resources/embedded_image.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Expected both as LastErrorText and as the single notice when the header checksum does not match;
// it is compared byte for byte, so it must stay identical to the loader's text.
const std::string kInvalidFile = "Wskazany plik nie jest prawidłowym plikiem";

// Each test gets one TFirmWare, so every Load replaces the previous result, while notices pile up
// in m_notices.Texts until a test clears them.
class FileLoad : public ::testing::Test {
protected:
    // Loads bytes written to a file of the temp dir.
    bool Load(const ByteString& image, const std::string& name = "image.bin") {
        // The path is kept because GetInfo().FileName and some error texts are compared with it.
        m_path = m_dir.Write(name, image);
        return m_firmware.LoadImage(m_path);
    }

    TTempDir m_dir;
    std::string m_path;
    TRecordingNotices m_notices;
    // Declared after m_notices, so the sink already exists when m_firmware is constructed with it;
    // members are initialized in declaration order.
    TFirmWare m_firmware{m_notices, EmbeddedFirmwareImage()};
};

TEST_F(FileLoad, HeaderOnlyContainerIsValidWithoutRecords) {
    // A header with no records is a valid image, and the info fields come from TestHeader's
    // defaults.
    ASSERT_TRUE(Load(MakeImage(TestHeader(), {})));
    EXPECT_TRUE(m_firmware.RecordList().empty());
    const TFirmInfo info = m_firmware.GetInfo();
    EXPECT_EQ(info.Source, TFirmInfo::kSourceFile);
    EXPECT_EQ(info.FileName, m_path);
    EXPECT_EQ(info.Version, "1.05");
    EXPECT_EQ(info.Marker, "13");
    EXPECT_TRUE(m_notices.Texts.empty());
}

TEST_F(FileLoad, RoundTripGivesBackEveryRecord) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> address;
    std::uniform_int_distribution<std::size_t> size(0, ContainerFormat::kMaxDataLength);
    std::vector<TContainerRecord> records;
    for (int i = 0; i < 40; ++i) {
        TContainerRecord r = MakeTestRecord(address(rng), size(rng));
        // Varying the reserved field shows that nothing read back depends on it.
        r.Reserved = static_cast<std::uint16_t>(i * 1000); // not read
        records.push_back(r);
    }
    // Edge records: the largest address with the longest data, and address zero with no data at
    // all.
    records.push_back(MakeTestRecord(0xFFFFFFFF, ContainerFormat::kMaxDataLength));
    records.push_back(MakeTestRecord(0, 0));

    ASSERT_TRUE(Load(MakeImage(TestHeader(), records)));
    const TRecordList& loaded = m_firmware.RecordList();
    ASSERT_EQ(loaded.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The stored address keeps only the low 16 bits, so 0xFFFFFFFF is stored as 0xFFFF; the
        // full address survives only inside the sealed payload, which the check below opens.
        EXPECT_EQ(loaded[i].Address, records[i].Address & 0xFFFF);
        EXPECT_EQ(loaded[i].Seed, records[i].Seed);
        // Length counts the four address bytes sealed ahead of the data, so no data gives 4 and
        // the longest record gives kMaxDataLength + 4.
        EXPECT_EQ(loaded[i].Length, records[i].Data.size() + 4);
        // The payload is kept as sealed in the file, not opened, so it must equal a fresh seal of
        // the same address, data and seed.
        EXPECT_EQ(loaded[i].Payload,
                  SealRecordPayload(records[i].Address, AsBytes(records[i].Data), records[i].Seed));
        const auto opened = OpenRecordPayload(loaded[i].Payload, loaded[i].Seed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->Address, records[i].Address);
        EXPECT_EQ(opened->Data, records[i].Data);
    }
}

// The last record cut to k bytes: up to ten bytes (seed and record header, no payload)
// are ignored; from eleven on the payload is cut short and the image is refused,
// since its missing bytes would reach the device as zeros.
TEST_F(FileLoad, TrailingBytesAreIgnoredButACutPayloadIsRefused) {
    const std::vector<TContainerRecord> records = {MakeTestRecord(0x10000, 256),
                                                   MakeTestRecord(0x10100, 256)};
    const ByteString full = MakeImage(TestHeader(), records);
    // The last record takes 270 bytes: ten of seed and record header, then a 260-byte payload made
    // of the four address bytes and 256 data bytes.
    const std::size_t lastStart = full.size() - (256 + 14);

    // The cut points bracket both borders: 10/11 where the payload begins and 269/270 where it
    // ends.
    for (std::size_t kept : {0, 1, 2, 9, 10, 11, 12, 100, 269, 270}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        const bool loaded = Load(full.substr(0, lastStart + kept));
        if (kept <= 10) {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(m_firmware.RecordList().size(), 1u);
        } else if (kept < 270) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(m_firmware.LastError(), TLoadError::Truncated);
            // The error names the cut record by its 1-based position among the records.
            EXPECT_NE(m_firmware.LastErrorText().find("rekord nr 2"), std::string::npos);
            EXPECT_TRUE(m_firmware.RecordList().empty());
        } else {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(m_firmware.RecordList().size(), 2u);
        }
    }

    // Stray bytes that spell a huge length are still just stray bytes.
    ASSERT_TRUE(Load(full + ByteString(10, '\xFF')));
    // Ten bytes are exactly a record header without payload, so they fall under the kept <= 10
    // rule above even though their length field reads 0xFFFF, which is over the limit.
    EXPECT_EQ(m_firmware.RecordList().size(), 2u);
}

TEST_F(FileLoad, BadHeaderChecksumShowsTheNoticeAndRefuses) {
    // The plain header is edited before sealing, and SealHeader is expected to keep the checksum
    // byte as given, so adding one to it makes the stored checksum wrong.
    auto plain = MakePlainHeader("1.05", "1318939200", "13");
    ASSERT_TRUE(plain);
    (*plain)[ContainerFormat::kChecksumOffset] =
        static_cast<char>(ByteAt(*plain, ContainerFormat::kChecksumOffset) + 1);
    // A valid record follows, so the refusal can come only from the header.
    const ByteString image = SealHeader(*plain, 0x1234) + *MakeRecord(MakeTestRecord(0x10000, 16));

    EXPECT_FALSE(Load(image));
    EXPECT_EQ(m_firmware.LastError(), TLoadError::BadChecksum);
    EXPECT_EQ(m_firmware.LastErrorText(), kInvalidFile);
    // Exactly one notice, with the same text as LastErrorText.
    EXPECT_EQ(m_notices.Texts, std::vector<std::string>{kInvalidFile});
    EXPECT_TRUE(m_firmware.RecordList().empty());
}

TEST_F(FileLoad, ContainerShorterThanItsHeaderFailsTheChecksum) {
    const ByteString valid = MakeImage(TestHeader(), {});
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{30}, std::size_t{59}}) {
        // Cleared on each pass, so every cut length must show its own single notice.
        m_notices.Texts.clear();
        // A file too short to hold a header, down to an empty one, is reported as a bad checksum
        // rather than by a separate error.
        EXPECT_FALSE(Load(valid.substr(0, size))) << size;
        EXPECT_EQ(m_firmware.LastError(), TLoadError::BadChecksum) << size;
        EXPECT_EQ(m_notices.Texts.size(), 1u) << size;
    }
}

TEST_F(FileLoad, OtherMarkerIsRefusedSilently) {
    // Markers other than TestHeader's "13" are refused as BadMarker, including an empty one, a
    // one-character prefix and the reversed digits.
    for (std::string marker : {"12", "", "1", "31"}) {
        TContainerHeader header = TestHeader();
        header.Marker = marker;
        EXPECT_FALSE(Load(MakeImage(header, {MakeTestRecord(0x10000, 8)}))) << marker;
        EXPECT_EQ(m_firmware.LastError(), TLoadError::BadMarker) << marker;
        EXPECT_TRUE(m_firmware.RecordList().empty());
    }
    // None of the four refusals shows a notice.
    EXPECT_TRUE(m_notices.Texts.empty());
}

TEST_F(FileLoad, VersionLosesSurroundingBlanksAndZeros) {
    // Leading and trailing blanks and control characters (tab, 0x01) go while inner blanks stay; a
    // ten-character version comes back whole and an empty one stays empty.
    const std::pair<std::string, std::string> cases[] = {{"  1.05 ", "1.05"},
                                                         {"1.05", "1.05"},
                                                         {"\t1 0 5\x01", "1 0 5"},
                                                         {"ABCDEFGHIJ", "ABCDEFGHIJ"},
                                                         {"", ""}};
    for (const auto& [raw, expected] : cases) {
        ASSERT_TRUE(Load(MakeImage(TestHeader(raw), {})));
        EXPECT_EQ(m_firmware.GetInfo().Version, expected);
    }
}

TEST_F(FileLoad, BuildTimeGivesTheCalendarDate) {
    struct TCase {
        std::string text;
        // year2000 is the year minus 2000 in an unsigned 16-bit field, so years before 2000 wrap;
        // 1970 is stored as 65506.
        std::uint16_t day, month, year2000;
    };
    // The text is read as signed decimal seconds since 1970 in UTC. -1 is the last second of 1969,
    // 951868799/951868800 straddle the leap day 2000-02-29, and -2203891200 lands on 1900-03-01
    // because 1900 had no 29 February. Blanks around the number and a plus sign are accepted.
    const TCase cases[] = {
        {"1763640000", 20, 11, 25},
        {"0", 1, 1, static_cast<std::uint16_t>(1970 - 2000)},
        {"-1", 31, 12, static_cast<std::uint16_t>(1969 - 2000)},
        {"951868799", 29, 2, 0}, // 2000-02-29 23:59:59
        {"951868800", 1, 3, 0},
        {"-2203891200", 1, 3, static_cast<std::uint16_t>(1900 - 2000)},
        {"  +1318939200 ", 18, 10, 11},
    };
    for (const auto& c : cases) {
        auto plain = MakePlainHeader("1.05", c.text, "13");
        ASSERT_TRUE(plain);
        // No records are needed, and LastErrorText is streamed so a failing case shows why it was
        // refused.
        ASSERT_TRUE(Load(SealHeader(*plain, 0x0102))) << c.text << ": " << m_firmware.LastErrorText();
        const TFirmInfo info = m_firmware.GetInfo();
        EXPECT_EQ(info.Day, c.day) << c.text;
        EXPECT_EQ(info.Month, c.month) << c.text;
        EXPECT_EQ(info.Year2000, c.year2000) << c.text;
    }
}

TEST_F(FileLoad, BuildTimeThatIsNoNumberIsReportedNotThrown) {
    // Empty text, letters, trailing garbage, exponent and hex notation, a doubled sign and a lone
    // sign are all refused.
    for (std::string text : {"", "abc", "12x45", "1e9", "0x10", "--5", "+"}) {
        auto plain = MakePlainHeader("1.05", text, "13");
        ASSERT_TRUE(plain);
        // Each must come back as a BadDate result; an exception escaping LoadImage would fail the
        // test.
        EXPECT_FALSE(Load(SealHeader(*plain, 0x0102))) << text;
        EXPECT_EQ(m_firmware.LastError(), TLoadError::BadDate) << text;
        EXPECT_TRUE(m_firmware.RecordList().empty());
    }
    EXPECT_TRUE(m_notices.Texts.empty());
}

TEST_F(FileLoad, NamedEntryThatIsNoReadableFileIsReported) {
    // A directory and a device node: /dev/null reads as empty, yet it must give Unreadable, not
    // the bad checksum that a too-short regular file gives in the test above.
    for (const std::string& path : {m_dir.Path().string(), std::string("/dev/null")}) {
        EXPECT_FALSE(m_firmware.LoadImage(path)) << path;
        EXPECT_EQ(m_firmware.LastError(), TLoadError::Unreadable) << path;
        // The error text must name the path that failed.
        EXPECT_NE(m_firmware.LastErrorText().find(path), std::string::npos) << m_firmware.LastErrorText();
        EXPECT_TRUE(m_firmware.RecordList().empty());
    }
    EXPECT_TRUE(m_notices.Texts.empty());
}

TEST_F(FileLoad, FileFarTooBigForAnyImageIsRefusedUnread) {
    const std::string path = m_dir.Write("huge.bin", ByteString());
    // Only the size matters here: the file is one byte over kMaxFileSize.
    std::filesystem::resize_file(path, ContainerFormat::kMaxFileSize + 1); // sparse: costs no disk
    EXPECT_FALSE(m_firmware.LoadImage(path));
    EXPECT_EQ(m_firmware.LastError(), TLoadError::Unreadable);
    EXPECT_NE(m_firmware.LastErrorText().find("za duży"), std::string::npos) << m_firmware.LastErrorText();
}

TEST_F(FileLoad, RecordThatCannotFitTheSendBufferRefusesTheImage) {
    const std::size_t max = ContainerFormat::kMaxDataLength; // payload max + 4 = 1025
    // A record of kMaxDataLength data bytes still loads, reaching Length 1025.
    ASSERT_TRUE(Load(MakeImage(TestHeader(), {MakeTestRecord(0x10000, 8), MakeTestRecord(0x10008, max)})));
    EXPECT_EQ(m_firmware.RecordList().back().Length, 1025);

    // One byte over the limit and the largest 16-bit length both refuse the whole image, including
    // the good first record.
    for (std::size_t size : {max + 1, std::size_t{0xFFFF}}) {
        EXPECT_FALSE(
            Load(MakeImage(TestHeader(), {MakeTestRecord(0x10000, 8), MakeTestRecord(0x10008, size)})));
        EXPECT_EQ(m_firmware.LastError(), TLoadError::RecordTooLong);
        EXPECT_TRUE(m_firmware.RecordList().empty());
    }
    // Even when the data ends long before the record would.
    const ByteString image = MakeImage(TestHeader(), {MakeTestRecord(0x10000, max + 1)});
    // Cutting kMaxDataLength bytes leaves the record header and five payload bytes; RecordTooLong
    // rather than Truncated shows that the length is checked before the missing data is noticed.
    EXPECT_FALSE(Load(image.substr(0, image.size() - max)));
    EXPECT_EQ(m_firmware.LastError(), TLoadError::RecordTooLong);
}

TEST_F(FileLoad, LongFileNameIsCutInTheInfo) {
    const std::string name(240, 'n');
    // A 240-character name makes the full path longer than the info's capacity.
    ASSERT_TRUE(Load(MakeImage(TestHeader(), {}), name));
    EXPECT_GT(m_path.size(), TFirmInfo::kFileNameCapacity);
    // FileName keeps the first kFileNameCapacity characters of the path.
    EXPECT_EQ(m_firmware.GetInfo().FileName, m_path.substr(0, TFirmInfo::kFileNameCapacity));
}

} // namespace
