/*
 * Lists the serial ports found at the given discovery location, each as one JSON "port" event with
 * empty fields as null and as a row of a text table with name, kind, identity and by-id link name.
 * Column widths are the longest cell per column, header included, plus a gap of two spaces; the
 * last column is not padded.
 */
#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli/report.h"
#include "serial/port_identity.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace {

nlohmann::json TextOrNull(const std::string& text) {
    // Empty text becomes JSON null rather than an empty string.
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

std::string LinkName(const std::string& link) {
    // Only the link's last path component goes into the table; the JSON event keeps the full by-id
    // path.
    return std::filesystem::path(link).filename().string();
}

} // namespace

int RunPortsCommand(const TCliOptions& options, TConsole& console, const TPortDiscovery& where) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    reporter.SetQuiet(options.Quiet);
    const auto ports = DescribeSerialPorts(where);
    // One row per port; the name is what --port takes, and so is the by-id name,
    // which stays the same whichever USB socket the adapter is in.
    std::vector<std::array<std::string, 4>> rows{{"NAME", "KIND", "IDENTITY", "BY-ID"}};
    for (const auto& port : ports) {
        auto event = MakeEvent("port");
        event["name"] = ShortPortName(port.Path);
        event["path"] = port.Path;
        event["kind"] = PortKindWord(port.Kind);
        event["identity"] = TextOrNull(PortIdentityText(port));
        event["vendor_id"] = TextOrNull(port.VendorId);
        event["product_id"] = TextOrNull(port.ProductId);
        event["manufacturer"] = TextOrNull(port.Manufacturer);
        event["product"] = TextOrNull(port.Product);
        event["serial_number"] = TextOrNull(port.SerialNumber);
        event["by_id"] = TextOrNull(port.ById);
        event["by_path"] = TextOrNull(port.ByPath);
        reporter.Event(event);
        const std::string identity = PortIdentityText(port);
        rows.push_back({ShortPortName(port.Path), PortKindWord(port.Kind), identity.empty() ? "-" : identity,
                        port.ById.empty() ? "-" : LinkName(port.ById)});
    }
    // With no ports there are no events and the header row is never printed.
    if (ports.empty()) {
        reporter.Line("No serial ports found.");
        return reporter.Finish(TExitCode::Done, "");
    }
    std::array<std::size_t, 4> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                // Example: a column of width 7 pads a 4-character cell with 5 spaces.
                line += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        reporter.Line(line);
    }
    return reporter.Finish(TExitCode::Done, "");
}
