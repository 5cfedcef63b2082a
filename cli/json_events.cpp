#include "cli/json_events.h"

#include <array>
#include <ostream>

namespace {

constexpr std::array<const char*, 25> kStateNames = {
    "psIdle",
    "psConnectCable",
    "psChoosePort",
    "psCheckPort",
    "psStartRun",
    "psReserved5",
    "psGetLoaderVersion",
    "psGetProgramInfo",
    "psEnterBoot",
    "psGetAppVersion",
    "psReserved10",
    "psReserved11",
    "psClearFlash",
    "psClearDone",
    "psGetMac",
    "psSetMac",
    "psGetSerial",
    "psBootEntered",
    "psWriteStart",
    "psWriteRecords",
    "psRereadProgramInfo",
    "psFinishProgramming",
    "psIdentified",
    "psTimeout",
    "psStop",
};

double Rounded(double seconds) {
    return static_cast<double>(static_cast<long long>(seconds * 10000.0)) / 10000.0;
}

} // namespace

std::string StateName(std::uint8_t state) {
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
    event["t"] = Rounded(seconds);
    return event;
}

nlohmann::json ProgressEvent(const TProgressFigures& figures, double seconds) {
    auto event = MakeEvent("progress");
    event["records"] = figures.Done;
    event["total"] = figures.Total;
    event["bytes"] = figures.BytesDone;
    event["total_bytes"] = figures.BytesTotal;
    event["percent"] = ProgressPercent(figures);
    event["t"] = Rounded(seconds);
    return event;
}

nlohmann::json ResultEvent(const std::string& command, int exitCode, const std::string& message) {
    auto event = MakeEvent("result");
    event["command"] = command;
    event["ok"] = exitCode == 0;
    event["exit_code"] = exitCode;
    event["message"] = message;
    return event;
}

std::string JsonLine(const nlohmann::json& event) {
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteJsonLine(std::ostream& out, const nlohmann::json& event) {
    out << JsonLine(event) << '\n' << std::flush;
}
