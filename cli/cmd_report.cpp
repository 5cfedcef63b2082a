#include "cli/audit_report.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/json_events.h"
#include "cli/report.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>

namespace {

// A member as text: strings as they are, numbers as JSON writes them.
std::string FieldText(const nlohmann::json& line, const std::string& name) {
    const auto found = line.find(name);
    if (found == line.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? found->get<std::string>() : JsonLine(*found);
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

void PrintCsv(std::ostream& out, const std::vector<nlohmann::json>& lines) {
    const std::vector<std::string>& names = AuditFieldNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << (i ? "," : "") << names[i];
    }
    out << '\n';
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            out << (i ? "," : "") << CsvField(FieldText(line, names[i]));
        }
        out << '\n';
    }
}

std::string ProgramChange(const nlohmann::json& line) {
    const std::string before = FieldText(line, "program_before");
    const std::string after = FieldText(line, "program_after");
    if (before == after) {
        return before + " (kept)";
    }
    return before + " -> " + (after.empty() ? "none" : after);
}

void PrintTable(TReporter& reporter, const std::vector<nlohmann::json>& lines) {
    const std::vector<std::string> heads = {"Time", "Port", "MAC", "Serial", "Program", "Result", "Seconds"};
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, int> results;
    for (const auto& line : lines) {
        rows.push_back({FieldText(line, "time"), FieldText(line, "port"), FieldText(line, "mac"),
                        FieldText(line, "serial"), ProgramChange(line), FieldText(line, "result"),
                        FieldText(line, "duration_s")});
        for (auto& cell : rows.back()) {
            cell = PrintableText(cell);
        }
        ++results[FieldText(line, "result")];
    }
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
    for (const auto& [result, count] : results) {
        summary += separator + std::to_string(count) + " " + result;
        separator = ", ";
    }
    reporter.Line(summary);
}

} // namespace

int RunReportCommand(const TCliOptions& options, TConsole& console) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    std::ifstream in(options.Report.File, std::ios::binary);
    if (!in) {
        return reporter.Finish(TExitCode::Usage, "cannot read the report file '" + options.Report.File + "'");
    }
    std::vector<nlohmann::json> lines;
    int lineNumber = 0;
    for (std::string text; std::getline(in, text);) {
        ++lineNumber;
        if (text.empty()) {
            continue;
        }
        auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object()) {
            // A line cut short by a crash must not hide the others.
            console.Err() << "kestoflash-cli: " << options.Report.File << ":" << lineNumber
                          << ": not an audit line; skipped\n"
                          << std::flush;
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (options.Json) {
        for (const auto& line : lines) {
            auto event = line;
            event["event"] = "audit";
            reporter.Event(event);
        }
    } else if (options.Report.Csv) {
        PrintCsv(console.Out(), lines);
        console.Out() << std::flush;
    } else {
        PrintTable(reporter, lines);
    }
    return reporter.Finish(TExitCode::Done, "");
}
