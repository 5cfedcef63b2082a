/*
 * Checks the firmware image built into the program: that it equals the demo container, that
 * loading it fills the header info and the record list, and that a missing built-in image is
 * reported. A TFirmWare given the embedded image loads it both for an empty name and for a path
 * that does not exist, and no notice is raised.
 */
#include "firmware/device_payload.h"
#include "firmware/firmware.h"
#include "resources/demo_image.h"
#include "resources/embedded_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(EmbeddedImage, IsTheDemoContainerByteForByte) {
    const auto embedded = EmbeddedFirmwareImage();
    ASSERT_EQ(embedded.size(), 254618u);
    EXPECT_EQ(ByteString(embedded.begin(), embedded.end()), DemoImage::Container());
}

class EmbeddedLoad : public ::testing::Test {
protected:
    TRecordingNotices m_notices;
    TFirmWare m_firmware{m_notices, EmbeddedFirmwareImage()};
};

TEST_F(EmbeddedLoad, HeaderGivesVersionDateAndSource) {
    TTempDir dir;
    for (const std::string& name : {std::string(), (dir.Path() / "no-such-file.bin").string()}) {
        ASSERT_TRUE(m_firmware.LoadImage(name)) << m_firmware.LastErrorText();
        EXPECT_EQ(m_firmware.LastError(), TLoadError::None);
        const TFirmInfo info = m_firmware.GetInfo();
        EXPECT_EQ(info.Source, TFirmInfo::kSourceEmbedded);
        EXPECT_EQ(info.FileName, "");
        EXPECT_EQ(info.Version, "1.08");
        EXPECT_EQ(info.DateText, "1763640000");
        EXPECT_EQ(info.Marker, "13");
        // Day, month and year since 2000 come from the date text, as the 58-byte header stores
        // only version, date text and marker.
        EXPECT_EQ(info.Day, 20);
        EXPECT_EQ(info.Month, 11);
        EXPECT_EQ(info.Year2000, 25);
    }
    EXPECT_TRUE(m_notices.Texts.empty());
}

TEST_F(EmbeddedLoad, RecordsCarryLowAddressSeedAndStoredPayload) {
    ASSERT_TRUE(m_firmware.LoadImage(""));
    const TRecordList& records = m_firmware.RecordList();
    ASSERT_EQ(records.size(), 943u);
    EXPECT_EQ(records[0].Address, 0);
    EXPECT_EQ(records[256].Address, 0); // 0x20000: only the low half is kept

    const ByteString firmware = DemoImage::FirmwareBytes();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TLDane& r = records[i];
        // Each payload is the 4-byte full address plus data: 260 = 4 + 256 for every record but
        // the last, which carries 204 data bytes. That gives 942 × 256 + 204 = 241356.
        const std::size_t expectedLength = i + 1 < records.size() ? 260 : 208;
        ASSERT_EQ(r.Length, expectedLength) << i;
        ASSERT_EQ(r.Payload.size(), expectedLength) << i;
        // Record i starts at 0x10000 + 256 × i, but its Address keeps only the low 16 bits. Index
        // 256 gives 0x20000, so its low half is 0, the same as index 0.
        const std::uint32_t address = 0x10000 + static_cast<std::uint32_t>(256 * i);
        EXPECT_EQ(r.Address, address & 0xFFFF) << i;

        // The full 32-bit address is kept inside the sealed payload, which opens with the record's
        // own seed.
        const auto opened = OpenRecordPayload(r.Payload, r.Seed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->Address, address) << i;
        ASSERT_EQ(opened->Data, firmware.substr(offset, expectedLength - 4)) << i;
        offset += expectedLength - 4;
    }
    EXPECT_EQ(offset, 241356u);
}

TEST(EmbeddedLoadMissing, EmptyResourceIsReportedNotLoaded) {
    TRecordingNotices notices;
    TFirmWare firmware(notices, {});
    // With an empty resource and no file name there is nothing to load, so LoadImage fails with
    // MissingResource and the record list stays empty.
    EXPECT_FALSE(firmware.LoadImage(""));
    EXPECT_EQ(firmware.LastError(), TLoadError::MissingResource);
    EXPECT_FALSE(firmware.LastErrorText().empty());
    EXPECT_TRUE(firmware.RecordList().empty());
}

} // namespace
