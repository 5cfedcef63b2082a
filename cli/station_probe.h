#pragma once

#include <string>

// What one gentle look at a port found, between two devices of a station.
enum class TPresence {
    Answers,     // a running device answered the application's version request
    Silent,      // the port is there; nothing answered (no device, or one in its boot loader)
    PortMissing, // the port itself is gone (the adapter was pulled)
};

// Opens the port, sends the application's version request (which any running
// device answers and which changes nothing in it), waits briefly for the answer and
// closes the port again.
TPresence ProbeDevice(const std::string& path);
