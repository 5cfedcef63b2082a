#pragma once

#include "serial/port_discovery.h"

#include <optional>
#include <string>
#include <vector>

// What kind of hardware is behind a serial port.
enum class TPortKind {
    BuiltInUart, // a UART of the machine (ttyS, ttyAMA, ttymxc)
    UsbSerial,   // a USB-serial adapter (FTDI, CP210x, CH340, PL2303: ttyUSB)
    UsbModem,    // a USB communications-class device (ttyACM)
    Other,       // anything else with a device behind it (Bluetooth, gadget, ...)
};

// One serial port and what tells it apart from the others. The USB fields are
// empty for other kinds and when the device does not report them.
struct TSerialPortInfo {
    std::string Path; // device node, as ListSerialPorts gives it (/dev/ttyUSB0)
    std::string Name; // the kernel's name (ttyUSB0)
    TPortKind Kind = TPortKind::Other;
    std::string VendorId;     // four hex digits (0403)
    std::string ProductId;    // four hex digits (6001)
    std::string Manufacturer; // "FTDI"
    std::string Product;      // "FT232R USB UART"
    std::string SerialNumber; // "A50285BI"
    std::string ById;         // udev's name that follows the adapter (/dev/serial/by-id/usb-FTDI_...)
    std::string ByPath;       // udev's name that follows the USB socket (/dev/serial/by-path/...)
};

// The ports of ListSerialPorts, in the same order, each with its identity read from
// sysfs and from the links in where.SerialLinksDir.
std::vector<TSerialPortInfo> DescribeSerialPorts(const TPortDiscovery& where = {});

// "usb-serial", "usb-modem", "built-in", "other": the kind as the console prints it.
const char* PortKindWord(TPortKind kind);

// "FTDI FT232R USB UART (A50285BI)": what the device says of itself (maker, product
// and serial number, the parts that are known; else its USB IDs); empty for ports
// that say nothing, such as a machine's own UART.
std::string PortIdentityText(const TSerialPortInfo& port);

// The name to show and to open: a node directly in /dev loses the "/dev/"
// (ttyUSB0), since opening tries a plain name under /dev/ too; any other path
// (a pty's /dev/pts/3, a node elsewhere) stays whole.
std::string ShortPortName(const std::string& path);

// Which of ports a user's word means: its device path, its short name, its by-id or
// by-path link (whole or only the link's name), or any path that leads to the same
// device node (a symlink of one's own). Empty when none does.
std::optional<std::size_t> FindPort(const std::vector<TSerialPortInfo>& ports, const std::string& wanted,
                                    const TPortDiscovery& where = {});
