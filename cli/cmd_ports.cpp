#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli/report.h"
#include "serial/port_discovery.h"

int RunPortsCommand(const TCliOptions& options, TConsole& console) {
    TReporter reporter(console, options.Json, CommandName(options.Command));
    std::vector<std::string> ports;
    ListSerialPorts(ports);
    for (const auto& port : ports) {
        auto event = MakeEvent("port");
        event["name"] = port;
        reporter.Event(event);
        reporter.Line(port);
    }
    return reporter.Finish(TExitCode::Done, "");
}
