/*
 * Prints audit trail lines, already parsed into JSON objects, as an aligned table of one row per
 * line, then a summary that counts runs per result. AuditFieldText turns each member into cell
 * text.
 */
#include "cli/audit_table.h"

#include "cli/display_text.h"
#include "cli/json_events.h"

#include <algorithm>
#include <map>

// A member as text: strings as they are, numbers as JSON writes them.
std::string AuditFieldText(const nlohmann::json& line, const std::string& name) {
    // A missing or null member gives an empty cell; numbers go through JsonLine, so duration_s
    // 1.234 becomes "1.234".
    const auto found = line.find(name);
    if (found == line.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? found->get<std::string>() : JsonLine(*found);
}

namespace {

std::string ProgramChange(const nlohmann::json& line) {
    const std::string before = AuditFieldText(line, "program_before");
    const std::string after = AuditFieldText(line, "program_after");
    // Equal "v1" on both sides gives "v1 (kept)"; "v1" before and empty after gives "v1 -> none".
    if (before == after) {
        // Empty on both sides: the device was never identified.
        return before.empty() ? before : before + " (kept)";
    }
    return before + " -> " + (after.empty() ? "none" : after);
}

} // namespace

void PrintAuditTable(TReporter& reporter, const std::vector<nlohmann::json>& lines) {
    const std::vector<std::string> heads = {"Time", "Port", "MAC", "Serial", "Program", "Result", "Seconds"};
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, int> results;
    for (const auto& line : lines) {
        rows.push_back({AuditFieldText(line, "time"), AuditFieldText(line, "port"),
                        AuditFieldText(line, "mac"), AuditFieldText(line, "serial"), ProgramChange(line),
                        AuditFieldText(line, "result"), AuditFieldText(line, "duration_s")});
        for (auto& cell : rows.back()) {
            cell = PrintableText(cell);
        }
        ++results[AuditFieldText(line, "result")];
    }
    // Each column is as wide as its heading or longest cell, measured after PrintableText so
    // widths match the printed text.
    std::vector<std::size_t> widths(heads.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
        widths[i] = heads[i].size();
        for (const auto& row : rows) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    const auto rowText = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            text += cells[i];
            if (i + 1 < cells.size()) {
                // Two blanks separate columns; the last cell gets no padding.
                text += std::string(widths[i] - cells[i].size() + 2, ' ');
            }
        }
        return text;
    };
    reporter.Line(rowText(heads));
    for (const auto& row : rows) {
        reporter.Line(rowText(row));
    }
    std::string summary = std::to_string(lines.size()) + (lines.size() == 1 ? " run" : " runs");
    const char* separator = ": ";
    // std::map orders results by their text, so three lines with results a, a, b give "3 runs: 2
    // a, 1 b"; with no lines only the heading and "0 runs" appear.
    for (const auto& [result, count] : results) {
        summary += separator + std::to_string(count) + " " + result;
        separator = ", ";
    }
    reporter.Line(summary);
}
