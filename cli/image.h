#pragma once

#include "cli/report.h"
#include "core/notice.h"
#include "firmware/firmware.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Keeps the notices the core would show in a message box; the console prints them.
class TCollectedNotices final : public INoticeSink {
public:
    void ShowNotice(const std::string& text) override;
    std::vector<std::string> Take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Loads the named container, or the built-in one when fileName is empty. Unlike the
// wizard's P= argument, a named file that does not exist is an error, not a silent
// fall-back to the built-in image. Returns the message for the user on failure.
std::optional<std::string> LoadCliImage(TFirmWare& firmware, const std::string& fileName);

// One record as the console shows it.
struct TRecordView {
    std::size_t Index = 0;
    std::uint32_t Address = 0; // the full target address carried in the payload
    std::uint32_t DataLength = 0;
    std::uint16_t Seed = 0;
};

TRecordView ViewRecord(const TLDane& record, std::size_t index);

// Data bytes (payload length less the 4-byte address) of each record, summed up
// to and including it: the byte counts of the progress display.
std::vector<std::uint64_t> CumulativeDataBytes(const TRecordList& records);

// Prints what info shows (and pack confirms): version, dates, marker, source,
// record count, data bytes, address range, and, when asked, every record.
void ReportImage(TReporter& reporter, const TFirmWare& firmware, bool listRecords);
