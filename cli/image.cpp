/*
 * Loads a firmware container for the console and turns its records into the figures shown to the
 * user. LoadCliImage checks a named file before handing it to the firmware loader, and otherwise
 * loads the built-in image. ViewRecord derives each record's data length and target address, which
 * CumulativeDataBytes and ReportImage sum into progress byte counts, the summary and the record
 * list. TCollectedNotices gathers notice texts under a mutex until Take hands them over.
 */
#include "cli/image.h"

#include "cli/display_text.h"
#include "cli/failure_text.h"
#include "cli/json_events.h"
#include "firmware/container_format.h"
#include "firmware/device_payload.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

void TCollectedNotices::ShowNotice(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(text);
}

// Swapping under the lock hands over every notice collected so far and leaves the list empty, so
// each text is returned once.
std::vector<std::string> TCollectedNotices::Take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    texts.swap(m_texts);
    return texts;
}

std::optional<std::string> LoadCliImage(TFirmWare& firmware, const std::string& fileName) {
    if (!fileName.empty()) {
        std::error_code error;
        // The error_code overload does not throw. A path whose status cannot be read yields a
        // status that counts as not existing, so it is reported as not found.
        const auto status = std::filesystem::status(fileName, error);
        if (!std::filesystem::exists(status)) {
            return "image file '" + fileName + "' not found";
        }
        if (std::filesystem::is_directory(status)) {
            return "image file '" + fileName + "' is a directory";
        }
    }
    if (firmware.LoadImage(fileName)) {
        return std::nullopt;
    }
    const std::string what = fileName.empty() ? std::string("built-in image") : "image '" + fileName + "'";
    return LoadFailureText(what, firmware.LastFailure(), firmware.GetInfo());
}

TRecordView ViewRecord(const TLDane& record, std::size_t index) {
    TRecordView view;
    view.Index = index;
    view.Seed = record.Seed;
    view.Address = record.Address;
    const std::size_t extra = ContainerFormat::kPayloadExtra;
    // A payload no longer than the container's extra bytes gives a data length of zero rather than
    // wrapping the unsigned subtraction.
    view.DataLength =
        record.Payload.size() > extra ? static_cast<std::uint32_t>(record.Payload.size() - extra) : 0;
    // When the payload opens, its own address replaces the one stored in the record.
    if (const auto opened = OpenRecordPayload(record.Payload, record.Seed)) {
        view.Address = opened->Address;
    }
    return view;
}

std::vector<std::uint64_t> CumulativeDataBytes(const TRecordList& records) {
    std::vector<std::uint64_t> sums;
    sums.reserve(records.size());
    std::uint64_t total = 0;
    // Running totals: data lengths 100, 0 and 50 give 100, 100 and 150.
    for (std::size_t i = 0; i < records.size(); ++i) {
        total += ViewRecord(records[i], i).DataLength;
        sums.push_back(total);
    }
    return sums;
}

void ReportImage(TReporter& reporter, const TFirmWare& firmware, bool listRecords) {
    const TFirmInfo info = firmware.GetInfo();
    const TRecordList& records = firmware.RecordList();
    std::uint64_t dataBytes = 0;
    // UINT64_MAX means no record with data has been seen yet. It survives only when every record
    // is empty, and the range is then reported as none.
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TRecordView view = ViewRecord(records[i], i);
        dataBytes += view.DataLength;
        if (view.DataLength > 0) {
            first = std::min<std::uint64_t>(first, view.Address);
            // Inclusive end computed in 64 bits: address 0x1000 with 0x100 bytes gives 0x10FF, and
            // an end past the 32-bit range does not wrap.
            last = std::max<std::uint64_t>(last, std::uint64_t{view.Address} + view.DataLength - 1);
        }
    }
    const bool hasRange = first != UINT64_MAX;
    const std::string source =
        info.Source == TFirmInfo::kSourceEmbedded ? "built-in" : "file " + info.FileName;

    auto event = MakeEvent("info");
    event["version"] = info.Version;
    event["build_time"] = BuildTimeSeconds(info.DateText);
    event["build_date"] = FormatBuildDate(info.DateText);
    event["marker"] = info.Marker;
    event["source"] = info.Source == TFirmInfo::kSourceEmbedded ? "built-in" : "file";
    event["file"] = info.FileName;
    event["records"] = records.size();
    event["data_bytes"] = dataBytes;
    if (hasRange) {
        event["first_address"] = first;
        event["last_address"] = last;
    }
    reporter.Event(event);

    reporter.Line("Image:          " + source);
    reporter.Line("Version:        " + PrintableText(info.Version));
    reporter.Line("Build date:     " + FormatBuildTime(info.DateText) + " (" + PrintableText(info.DateText) +
                  ")");
    reporter.Line("Marker:         " + PrintableText(info.Marker) + " (the version of the image's format)");
    reporter.Line("Records:        " + std::to_string(records.size()));
    reporter.Line("Data bytes:     " + std::to_string(dataBytes));
    reporter.Line("Address range:  " + (hasRange ? Hex32(static_cast<std::uint32_t>(first)) + " - " +
                                                       Hex32(static_cast<std::uint32_t>(last))
                                                 : std::string("none")));
    if (!listRecords) {
        return;
    }
    reporter.Line("");
    reporter.Line("  Record  Address     Length  Seed");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TRecordView view = ViewRecord(records[i], i);
        auto record = MakeEvent("record");
        record["index"] = view.Index;
        record["address"] = view.Address;
        record["length"] = view.DataLength;
        record["seed"] = view.Seed;
        reporter.Event(record);
        char line[96];
        // Fixed-width columns line up under the heading printed above.
        std::snprintf(line, sizeof line, "  %6zu  %s  %6u  0x%04X", view.Index, Hex32(view.Address).c_str(),
                      view.DataLength, view.Seed);
        reporter.Line(line);
    }
}
