#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A port answers one frame at a time, so every millisecond an adapter holds received
// bytes back is felt: FTDI adapters hold them up to their latency timer (16 ms).
// The driver's low-latency flag and, where the driver exposes it, the adapter's
// latency timer are lowered for the time the port is open, and what they were is put
// back when it is closed: both settings outlive this program otherwise.
struct TLatencySaved {
    bool LowLatencyFlagSet = false;  // the flag was off and this program set it
    std::filesystem::path TimerFile; // the latency_timer this program lowered
    std::string TimerBefore;         // its value before
};

// Lowers what can be lowered on the open port; a driver without the settings (a
// pty, a built-in UART) or a timer only root may write is left as it is.
TLatencySaved LowerLatency(int port, const std::filesystem::path& sysClassTty = "/sys/class/tty");
void RestoreLatency(int port, const TLatencySaved& saved);

// The timer part, on the sysfs file itself: sets it to 1 ms and returns the old
// value, or nothing when there is no such file, it cannot be written, or it is 1 already.
std::optional<std::string> LowerLatencyTimer(const std::filesystem::path& timerFile);
