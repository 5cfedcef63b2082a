#include "resources/demo_image.h"

#include "firmware/container_writer.h"

namespace DemoImage {

ByteString FirmwareBytes() {
    ByteString bytes;
    bytes.reserve(kDataSize);
    std::uint32_t x = 0x4B455354u; // fixed seed: the image must be the same on every build
    while (bytes.size() < kDataSize) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(static_cast<char>(x >> 24));
    }
    return bytes;
}

ByteString Container() {
    const ByteString firmware = FirmwareBytes();
    const auto records = SplitIntoRecords(AsBytes(firmware), kBaseAddress, kRecordSize);
    const TContainerHeader header{kVersion, kBuildTime, std::string(ContainerFormat::kValidMarker),
                                  kHeaderSeed};
    // Every input above fits its field, so the writer cannot refuse it.
    return BuildContainer(header, records).value();
}

} // namespace DemoImage
