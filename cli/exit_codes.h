#pragma once

// What the console front end tells its caller. Scripts depend on these numbers.
enum class TExitCode : int {
    Done = 0,
    DeviceSilent = 1,  // a waiting step ran out of time (the device stopped answering)
    Usage = 2,         // wrong command line
    BadImage = 3,      // image rejected, unreadable, or not writable (pack)
    PortUnusable = 4,  // the port cannot be opened
    Declined = 5,      // programming declined or not confirmed
    Interrupted = 130, // Ctrl-C or SIGTERM
};

constexpr int ExitValue(TExitCode code) {
    return static_cast<int>(code);
}
