// The container loader over any bytes as the image, twice per input: once exactly
// as given, and once with the harness sealing the first 57 bytes as a header with a
// right checksum, so the texts of the header and the records behind it get reached
// without the fuzzer having to find a checksum under the scrambler.

#include "firmware/container_format.h"
#include "firmware/container_writer.h"
#include "firmware/firmware.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace CF = ContainerFormat;

namespace {

class TCountingNotices final : public INoticeSink {
public:
    void ShowNotice(const std::string& text) override {
        FUZZ_CHECK(!text.empty(), "a notice says something");
        ++Count;
    }
    int Count = 0;
};

std::uint32_t Le16At(const ByteString& s, std::size_t i) {
    return static_cast<std::uint32_t>(ByteAt(s, i)) | static_cast<std::uint32_t>(ByteAt(s, i + 1)) << 8;
}

bool IsTrimmed(const std::string& text) {
    return text.empty() ||
           (static_cast<unsigned char>(text.front()) > 32 && static_cast<unsigned char>(text.back()) > 32);
}

// Walks the records of an accepted image independently and holds the loaded list to it.
void CheckRecords(const ByteString& image, const TRecordList& records) {
    if (image.size() < CF::kPreambleSize) {
        FUZZ_CHECK(records.empty(), "no records without a whole header");
        return;
    }
    std::size_t offset = CF::kPreambleSize;
    for (const TLDane& record : records) {
        FUZZ_CHECK(image.size() - offset > CF::kRecordPrefixSize, "a record starts inside the image");
        const std::uint32_t dataLength = Le16At(image, offset + 6);
        FUZZ_CHECK(record.Length == dataLength + CF::kPayloadExtra, "Length is L + 4");
        FUZZ_CHECK(record.Length <= CF::kMaxPayloadSize, "a payload fits the 1025-byte buffer");
        FUZZ_CHECK(record.Payload.size() == record.Length, "Payload holds Length bytes");
        FUZZ_CHECK(record.Seed == Le16At(image, offset), "Seed from the record's first two bytes");
        FUZZ_CHECK(record.Address == Le16At(image, offset + 2), "Address is the low half");
        const std::size_t payloadAt = offset + CF::kRecordPrefixSize;
        FUZZ_CHECK(payloadAt + record.Length <= image.size(), "the payload lies inside the image");
        FUZZ_CHECK(image.compare(payloadAt, record.Length, record.Payload) == 0, "payload kept as stored");
        offset = payloadAt + record.Length;
    }
    // Only up to ten stray bytes may follow the last record.
    FUZZ_CHECK(image.size() - offset <= CF::kRecordPrefixSize, "every record is loaded");
}

void LoadOne(const ByteString& image, const ByteString& deviceDate) {
    TCountingNotices notices;
    TFirmWare firmware(notices, AsBytes(image));
    const bool loaded = firmware.LoadImage("");
    const TFirmInfo info = firmware.GetInfo();

    FUZZ_CHECK(loaded == (firmware.LastError() == TLoadError::None), "result and error agree");
    FUZZ_CHECK(loaded || !firmware.LastErrorText().empty(), "a refusal says why");
    FUZZ_CHECK(notices.Count == (firmware.LastError() == TLoadError::BadChecksum ? 1 : 0),
               "the user is told of a bad checksum only");
    FUZZ_CHECK(info.Version.size() <= TFirmInfo::kVersionCapacity &&
                   info.DateText.size() <= TFirmInfo::kDateTextCapacity &&
                   info.Marker.size() <= TFirmInfo::kMarkerCapacity,
               "texts within their capacity");
    if (!loaded) {
        FUZZ_CHECK(firmware.RecordList().empty(), "a refused image has no records");
        return;
    }
    FUZZ_CHECK(info.Marker == CF::kValidMarker, "only marker 13 is accepted");
    FUZZ_CHECK(IsTrimmed(info.Version) && IsTrimmed(info.DateText), "header texts are trimmed");
    FUZZ_CHECK(info.Source == TFirmInfo::kSourceEmbedded && info.FileName.empty(), "the embedded image");
    FUZZ_CHECK(info.Day >= 1 && info.Day <= 31 && info.Month >= 1 && info.Month <= 12, "a calendar date");
    CheckRecords(image, firmware.RecordList());

    FUZZ_CHECK(firmware.CompareWithDevice() == -2, "no device version yet");
    firmware.SetDeviceInfo(deviceDate, "1.0" + std::to_string(deviceDate.size()));
    const int compared = firmware.CompareWithDevice();
    FUZZ_CHECK(compared >= -1 && compared <= 1, "a device with a version compares");

    // A second load of the same image gives the same result.
    const std::size_t count = firmware.RecordList().size();
    FUZZ_CHECK(firmware.LoadImage("") && firmware.RecordList().size() == count, "loading is repeatable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteString input(reinterpret_cast<const char*>(data), size);
    const ByteString deviceDate = input.substr(0, 21);
    LoadOne(input, deviceDate);

    if (input.size() >= CF::kChecksumOffset) {
        ByteString plain = input.substr(0, CF::kChecksumOffset);
        std::uint8_t sum = 0;
        for (char c : plain) {
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
        plain.push_back(static_cast<char>(sum));
        const std::uint16_t seed = static_cast<std::uint16_t>(size * 40503u);
        LoadOne(SealHeader(plain, seed) + input.substr(CF::kChecksumOffset), deviceDate);
    }
    return 0;
}
