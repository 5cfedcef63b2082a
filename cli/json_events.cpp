/*
 * Builds the JSON events the console writes, each an object whose "event" field names its kind,
 * and serialises them one per line. State numbers map to names by index, and times are cut to four
 * decimals before they are stored.
 */
#include "cli/json_events.h"

#include <array>
#include <ostream>

namespace {

// The names docs/cli-json.md lists, in the order of the state numbers.
constexpr std::array<const char*, 25> kStateNames = {
    "idle",
    "connect_cable",
    "choose_port",
    "check_port",
    "start_run",
    "reserved_5",
    "read_loader_version",
    "read_program_info",
    "enter_boot_loader",
    "ask_app_version",
    "reserved_10",
    "reserved_11",
    "erase_flash",
    "erase_done",
    "read_mac",
    "set_mac",
    "read_serial",
    "boot_loader_entered",
    "write_start",
    "write_records",
    "reread_program_info",
    "finish_programming",
    "identified",
    "failed",
    "stopped",
};

} // namespace

double JsonSeconds(double seconds) {
    // Truncates toward zero rather than rounding: 1.23456 gives 1.2345, and -1.23456 gives
    // -1.2345.
    return static_cast<double>(static_cast<long long>(seconds * 10000.0)) / 10000.0;
}

std::string StateName(std::uint8_t state) {
    // Numbers past the 25 names come out as their digits; for example, 30 gives "30".
    if (state < kStateNames.size()) {
        return kStateNames[state];
    }
    return std::to_string(state);
}

nlohmann::json MakeEvent(const std::string& kind) {
    nlohmann::json event = nlohmann::json::object();
    event["event"] = kind;
    return event;
}

nlohmann::json StateEvent(std::uint8_t state, double seconds) {
    auto event = MakeEvent("state");
    event["state"] = state;
    event["name"] = StateName(state);
    event["t"] = JsonSeconds(seconds);
    return event;
}

nlohmann::json ProgressEvent(const TProgressFigures& figures, double seconds) {
    auto event = MakeEvent("progress");
    event["records"] = figures.Done;
    event["total"] = figures.Total;
    event["bytes"] = figures.BytesDone;
    event["total_bytes"] = figures.BytesTotal;
    event["percent"] = ProgressPercent(figures);
    event["t"] = JsonSeconds(seconds);
    return event;
}

nlohmann::json ResultEvent(const std::string& command, int exitCode, const std::string& message) {
    auto event = MakeEvent("result");
    event["command"] = command;
    // ok follows the exit code alone: only code 0 counts as success.
    event["ok"] = exitCode == 0;
    event["exit_code"] = exitCode;
    event["message"] = message;
    return event;
}

std::string JsonLine(const nlohmann::json& event) {
    // Compact output on one line, with non-ASCII kept as is and invalid UTF-8 replaced instead of
    // throwing, so any text can be written.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteJsonLine(std::ostream& out, const nlohmann::json& event) {
    out << JsonLine(event) << '\n' << std::flush;
}
