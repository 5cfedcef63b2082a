#pragma once

#include "cli/exit_codes.h"
#include "protocol/run_outcome.h"

#include <string>

// What the console says about a port that would not open; `owner` names who holds
// it, where that is known.
std::string PortOpenFailureText(const std::string& port, TOpenError error, const std::string& owner = {});

struct TFailureReport {
    TExitCode Code;
    std::string Message;
};

// The console's account of a run that ended in psTimeout. `step` names what the run
// was doing ("reading the MAC address"); `port` is the port the run used.
TFailureReport DescribeRunFailure(const TRunFailure& failure, const std::string& step, const std::string& port);
