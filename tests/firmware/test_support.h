/*
 * Shared helpers for the firmware tests: a notice sink that records texts, deterministic record
 * data, and a container builder that marks the current test failed and returns an empty image when
 * building fails.
 */
#pragma once

#include "core/byte_string.h"
#include "tests/common/temp_dir.h"
#include "core/notice.h"
#include "firmware/container_writer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

// Collects the notices a load shows; used on the test's own thread only.
class TRecordingNotices final : public INoticeSink {
public:
    // Keeps every notice in arrival order so tests can compare the whole sequence.
    void ShowNotice(const std::string& text) override { Texts.push_back(text); }
    std::vector<std::string> Texts;
};

inline ByteString PatternBytes(std::size_t size, std::uint8_t first = 0) {
    ByteString bytes;
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte is 7 more than the one before, wrapping at 256, so first 0x10 gives 10 17 1E
        // 25 and so on.
        bytes.push_back(static_cast<char>(first + i * 7));
    }
    return bytes;
}

inline TContainerRecord MakeTestRecord(std::uint32_t address, std::size_t dataSize) {
    // Seed and data both come from the address, so records built from the same address and size
    // are identical.
    return TContainerRecord{address, RecordSeedFor(address),
                            PatternBytes(dataSize, static_cast<std::uint8_t>(address)),
                            ContainerFormat::kReservedFieldValue};
}

inline ByteString MakeImage(const TContainerHeader& header, const std::vector<TContainerRecord>& records) {
    auto image = BuildContainer(header, records);
    EXPECT_TRUE(image.has_value());
    // The empty image lets the test go on past the failed expectation.
    return image.value_or(ByteString());
}

inline TContainerHeader TestHeader(std::string version = "1.05", std::int64_t buildTime = 1318939200) {
    return TContainerHeader{std::move(version), buildTime, "13", 0x1234};
}
