#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Where the serial ports of the machine are found, replaceable for tests.
struct TPortDiscovery {
    // One entry per tty the kernel knows.
    std::filesystem::path SysClassTty = "/sys/class/tty";
    // Where the device nodes are; the names in the list are DevDir + "/" + entry.
    std::string DevDir = "/dev";
    // udev's stable names for USB ports: by-id/ and by-path/ links to the nodes.
    std::filesystem::path SerialLinksDir = "/dev/serial";
    // Whether a ttyS entry has a UART behind it (most of them are empty slots).
    // Given the sysfs entry and the device node path.
    std::function<bool(const std::filesystem::path& sysEntry, const std::string& devPath)> HasUart;
};

// Default ttyS probe: the sysfs "type" attribute (world-readable) when present,
// else TIOCGSERIAL on the device; a port type other than PORT_UNKNOWN means a UART.
bool TtySHasUart(const std::filesystem::path& sysEntry, const std::string& devPath);

// Fills list with the machine's serial ports as full device paths (/dev/ttyUSB0),
// names that TComm64::Open accepts. Previous entries are removed. Kept are ttys
// backed by a device (USB adapters, ACM modems, platform UARTs); of the ttyS
// entries only those with a UART. Sorted by name, numbers in numeric order.
void ListSerialPorts(std::vector<std::string>& list);
void ListSerialPorts(std::vector<std::string>& list, const TPortDiscovery& where);
