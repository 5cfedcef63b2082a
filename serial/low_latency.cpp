/*
 * Lowers a serial port's receive latency while it is open and puts it back afterwards.
 * LowerLatency sets the driver's low-latency flag through TIOCGSERIAL/TIOCSSERIAL and sets the
 * adapter's sysfs latency_timer to 1. It records in a TLatencySaved only what it actually changed,
 * and RestoreLatency undoes just those changes from that record, so it must get the record
 * LowerLatency returned for the same port.
 */
#include "serial/low_latency.h"

#include "serial/sysfs_attribute.h"

#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <system_error>

namespace {

// Success is judged by the stream state after the flush, so a file that cannot be opened and a
// write the kernel refuses both give false.
bool WriteValue(const std::filesystem::path& file, const std::string& value) {
    std::ofstream out(file);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// The kernel's name of the tty behind an open descriptor (ttyUSB0), however it was
// reached (a by-id link, a link of one's own).
std::string TtyName(int port) {
    std::error_code error;
    // /proc/self/fd/N links to the node the descriptor refers to, so its last component is the
    // kernel's tty name; any error gives an empty name, and LowerLatency then skips the timer.
    const auto node = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(port), error);
    return error ? std::string() : node.filename().string();
}

} // namespace

std::optional<std::string> LowerLatencyTimer(const std::filesystem::path& timerFile) {
    std::error_code error;
    // A driver without the attribute has no such file, and nothing is written.
    if (!std::filesystem::is_regular_file(timerFile, error)) {
        return std::nullopt;
    }
    const std::string before = ReadSysfsAttribute(timerFile);
    // An empty read, a timer already at 1 or a refused write all give nothing, so TimerFile stays
    // empty and RestoreLatency writes nothing back.
    if (before.empty() || before == "1" || !WriteValue(timerFile, "1")) {
        return std::nullopt;
    }
    return before;
}

TLatencySaved LowerLatency(int port, const std::filesystem::path& sysClassTty) {
    TLatencySaved saved;
    serial_struct info{};
    // Only a flag that was off gets set, so LowLatencyFlagSet means this program turned it on, and
    // RestoreLatency leaves alone a flag that was already on.
    if (::ioctl(port, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        saved.LowLatencyFlagSet = ::ioctl(port, TIOCSSERIAL, &info) == 0;
    }
    const std::string name = TtyName(port);
    if (!name.empty()) {
        // With the default root and ttyUSB0 this is /sys/class/tty/ttyUSB0/device/latency_timer.
        const auto timer = sysClassTty / name / "device" / "latency_timer";
        if (auto before = LowerLatencyTimer(timer)) {
            saved.TimerFile = timer;
            saved.TimerBefore = std::move(*before);
        }
    }
    return saved;
}

void RestoreLatency(int port, const TLatencySaved& saved) {
    if (saved.LowLatencyFlagSet) {
        serial_struct info{};
        if (::ioctl(port, TIOCGSERIAL, &info) == 0) {
            // The settings are read again just before the flag is cleared, so other fields changed
            // since opening keep their current values.
            info.flags &= ~ASYNC_LOW_LATENCY;
            (void)::ioctl(port, TIOCSSERIAL, &info);
        }
    }
    if (!saved.TimerFile.empty()) {
        (void)WriteValue(saved.TimerFile, saved.TimerBefore);
    }
}
