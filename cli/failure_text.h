#pragma once

#include "cli/exit_codes.h"
#include "firmware/firmware.h"
#include "protocol/run_outcome.h"

#include <string>

struct TFailureReport {
    TExitCode Code;
    std::string Message;
    std::string Hint{}; // one sentence on what to do next; empty when there is nothing to add
};

// What the console says about a port that would not open; `owner` names who holds
// it, where that is known. The message names the reason, the hint what to do.
TFailureReport PortOpenFailure(const std::string& port, TOpenError error, const std::string& owner = {});

// The console's account of a run that ended in psTimeout. `step` names what the run
// was doing ("reading the MAC address"); `port` is the port the run used.
TFailureReport DescribeRunFailure(const TRunFailure& failure, const std::string& step,
                                  const std::string& port);

// Why the image was refused, in the console's words; `what` names the image
// ("image 'a.kfw'", "built-in image"), `info` is what the loader read before it stopped.
std::string LoadFailureText(const std::string& what, const TLoadFailure& failure, const TFirmInfo& info);
