#pragma once

#include "cli/args.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "serial/port_discovery.h"

#include <string>
#include <vector>

// The whole console program below main(): parses args (args[0] is the program's
// name), runs the command, and returns the exit code. Never throws.
int RunCli(const std::vector<std::string>& args, TConsole& console, TInterrupt& interrupt);

// One function per command; each returns the exit code.
// ports looks where says (this machine unless told otherwise).
int RunPortsCommand(const TCliOptions& options, TConsole& console, const TPortDiscovery& where = {});
int RunInfoCommand(const TCliOptions& options, TConsole& console);
// pack: a stop requested while it works leaves the output as it was.
int RunPackCommand(const TCliOptions& options, TConsole& console, const TInterrupt& interrupt);
int RunReportCommand(const TCliOptions& options, TConsole& console);
// identify and program: the device runs.
int RunDeviceCommand(const TCliOptions& options, TConsole& console, TInterrupt& interrupt);

// The command's name as typed ("program").
std::string CommandName(TCommand command);
