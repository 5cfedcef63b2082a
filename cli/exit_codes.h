#pragma once

// What the console front end tells its caller. Scripts depend on these numbers.
enum class TExitCode : int {
    Done = 0,
    DeviceSilent = 1,  // a waiting step ran out of time (the device stopped answering)
    Usage = 2,         // wrong command line
    BadImage = 3,      // image rejected, unreadable, or not writable (pack)
    PortUnusable = 4,  // the port cannot be opened
    Declined = 5,      // programming declined or not confirmed
    HungUp = 129,      // SIGHUP: the terminal or session closed (128 + the signal's number)
    Interrupted = 130, // SIGINT: Ctrl-C
    Terminated = 143,  // SIGTERM
};

constexpr int ExitValue(TExitCode code) {
    return static_cast<int>(code);
}

// The code for a run stopped by signal (SIGHUP, SIGINT or SIGTERM); Interrupted
// for any other request to stop.
TExitCode ExitCodeForSignal(int signal);
