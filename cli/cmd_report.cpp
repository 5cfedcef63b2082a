/*
 * Reads an audit file of one JSON object per line and shows it in one of three forms: each object
 * again as an "audit" event in JSON mode, CSV headed by the audit field names, or the table for
 * people. Empty lines are passed over, and lines that do not parse as an object are reported on
 * standard error with their line number and skipped.
 */
#include "cli/audit_report.h"
#include "cli/audit_table.h"
#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli/report.h"

#include <fstream>
#include <ostream>

namespace {

std::string CsvField(const std::string& text) {
    // Only a field holding a comma, quote, CR or LF is quoted; inside it each quote is doubled, so
    // a"b becomes "a""b".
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
            out << (i ? "," : "") << CsvField(AuditFieldText(line, names[i]));
        }
        out << '\n';
    }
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
        // With exceptions off, bad text gives a discarded value, which is not an object and so
        // falls into the skip below.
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
            // Setting "event" overwrites any member of that name the audit line held.
            event["event"] = "audit";
            reporter.Event(event);
        }
    } else if (options.Report.Csv) {
        // CSV goes straight to standard output, without the reporter.
        PrintCsv(console.Out(), lines);
        console.Out() << std::flush;
    } else {
        PrintAuditTable(reporter, lines);
    }
    return reporter.Finish(TExitCode::Done, "");
}
