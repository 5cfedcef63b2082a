/*
 * Lists the machine's serial ports by walking the sysfs tty class. Entries without a device link
 * are dropped, and ttyS entries are kept only when a probe finds a UART behind them. The rest are
 * sorted naturally and returned as paths under DevDir. The probe is TtySHasUart unless
 * TPortDiscovery supplies its own, and both roots come from TPortDiscovery, so a test can point
 * them at a fake tree.
 */
#include "serial/port_discovery.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    // rfind anchored at position 0 can only match at the start.
    return text.rfind(prefix, 0) == 0;
}

// "ttyS2" before "ttyS10": the text before the trailing digits, then their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Splits off the trailing run of digits. "ttyS10" gives ("ttyS", 10) and "ttyS2" gives
    // ("ttyS", 2), so 2 sorts first. No trailing digits, or more than nine, gives -1, so stoi
    // never sees an empty or overflowing string, and such a name sorts before numbered names with
    // the same prefix.
    auto split = [](const std::string& s) {
        std::size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])) != 0) {
            --digits;
        }
        const std::string tail = s.substr(digits);
        return std::make_pair(s.substr(0, digits), tail.empty() || tail.size() > 9 ? -1 : std::stoi(tail));
    };
    return split(a) < split(b);
}

} // namespace

bool TtySHasUart(const std::filesystem::path& sysEntry, const std::string& devPath) {
    std::ifstream type(sysEntry / "type");
    int value = 0;
    // A readable type attribute decides alone; the device is opened only when it is missing or
    // unreadable.
    if (type >> value) {
        return value != PORT_UNKNOWN;
    }
    // Non-blocking with O_NOCTTY, the probe neither waits for carrier nor takes the port as
    // controlling terminal; a node that cannot be opened counts as having no UART.
    const int fd = ::open(devPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    serial_struct info{};
    const bool uart = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return uart;
}

void ListSerialPorts(std::vector<std::string>& list) {
    ListSerialPorts(list, TPortDiscovery{});
}

void ListSerialPorts(std::vector<std::string>& list, const TPortDiscovery& where) {
    list.clear();
    std::error_code error;
    // The error-code overload turns a missing sysfs folder into an empty list instead of an
    // exception.
    std::filesystem::directory_iterator entries(where.SysClassTty, error);
    if (error) {
        return; // no sysfs: no ports
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Virtual consoles, pty masters and the like have no device behind them.
        if (!std::filesystem::exists(std::filesystem::symlink_status(entry.path() / "device", error))) {
            continue;
        }
        const std::string devPath = where.DevDir + "/" + name;
        if (StartsWith(name, "ttyS")) {
            // A probe set in where replaces the default one.
            const auto& probe = where.HasUart ? where.HasUart : TtySHasUart;
            if (!probe(entry.path(), devPath)) {
                continue;
            }
        }
        names.push_back(name);
    }
    // Bare names are sorted before DevDir is prepended, so the folder plays no part in the order.
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        list.push_back(where.DevDir + "/" + name);
    }
}
