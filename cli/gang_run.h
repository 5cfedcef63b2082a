#pragma once

#include "cli/args.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "serial/port_identity.h"

#include <vector>

// program on several ports side by side: one independent run per port (its own
// process state, port, receive buffer, texts and progress), each on a thread of its
// own; one device failing neither stops nor slows the others. On a terminal one
// line per port is redrawn in place; without one, every line is prefixed with its
// port; in JSON every event carries its "port" (a port's own result line is
// "device_result"). At the end a table of the devices and one result. The exit
// code is 0 only when every device is done or skipped, else the lowest code a
// device ended with (the order the help lists them in).
int RunGangProgram(const TCliOptions& options, TConsole& console, TInterrupt& interrupt,
                   const std::vector<TSerialPortInfo>& knownPorts);
