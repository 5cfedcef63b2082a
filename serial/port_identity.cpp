/*
 * Builds a description of each port ListSerialPorts finds. It classifies the port, reads USB
 * identity attributes from the nearest sysfs ancestor that has idVendor, and attaches the udev
 * by-id and by-path links whose targets are the port's node. FindPort then maps a user's word to
 * an index in that list, first by exact names and links, then by resolving symlinks so that any
 * path to the same node matches. PortIdentityText and ShortPortName format the results for
 * display.
 */
#include "serial/port_identity.h"

#include "serial/sysfs_attribute.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The node each udev link in dir leads to, mapped to the link; links sorted by
// name, so a port with two links gets the same one every time.
std::map<fs::path, fs::path> LinksByTarget(const fs::path& dir) {
    std::map<fs::path, fs::path> found;
    std::error_code error;
    std::vector<fs::path> links;
    // With the error-code overload, a missing folder gives an empty map rather than an exception.
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        links.push_back(entry.path());
    }
    // Links are sorted first, and emplace keeps the first entry for a key, so the first link by
    // name wins when two lead to the same node.
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        const fs::path target = fs::read_symlink(link, error);
        if (error) {
            continue;
        }
        // A relative target such as ../../ttyUSB0, joined to /dev/serial/by-id and normalized,
        // becomes /dev/ttyUSB0, the same form DescribeSerialPorts looks up.
        const fs::path node = (target.is_absolute() ? target : dir / target).lexically_normal();
        found.emplace(node, link);
    }
    return found;
}

// The USB device a tty belongs to: the nearest directory above the tty's device
// that carries idVendor (the interface and the usb-serial port lie in between).
std::optional<fs::path> UsbDeviceOf(const fs::path& ttyEntry) {
    std::error_code error;
    // canonical follows the device link to the real sysfs directory, whose parents are the bus
    // hierarchy.
    fs::path dir = fs::canonical(ttyEntry / "device", error);
    if (error) {
        return std::nullopt;
    }
    // The walk checks the device directory and at most three parents, and it stops at the root,
    // where has_relative_path is false.
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", error)) {
            return dir;
        }
    }
    return std::nullopt;
}

TPortKind KindOf(const std::string& name, bool usb) {
    if (usb) {
        // On USB, only ttyACM names count as modems; every other USB tty counts as a serial
        // adapter.
        return name.starts_with("ttyACM") ? TPortKind::UsbModem : TPortKind::UsbSerial;
    }
    for (const char* uart : {"ttyS", "ttyAMA", "ttymxc"}) {
        if (name.starts_with(uart)) {
            return TPortKind::BuiltInUart;
        }
    }
    return TPortKind::Other;
}

// An empty path marks one that cannot be resolved; FindPort skips such a word, and an empty port
// path cannot equal a resolved one.
fs::path SameNode(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? fs::path() : resolved;
}

} // namespace

std::vector<TSerialPortInfo> DescribeSerialPorts(const TPortDiscovery& where) {
    std::vector<std::string> paths;
    ListSerialPorts(paths, where);
    const auto byId = LinksByTarget(where.SerialLinksDir / "by-id");
    const auto byPath = LinksByTarget(where.SerialLinksDir / "by-path");
    std::vector<TSerialPortInfo> ports;
    for (const auto& path : paths) {
        TSerialPortInfo port;
        port.Path = path;
        port.Name = fs::path(path).filename().string();
        // The sysfs entry is found by the kernel name under the same root ListSerialPorts walked.
        const auto usb = UsbDeviceOf(where.SysClassTty / port.Name);
        port.Kind = KindOf(port.Name, usb.has_value());
        if (usb) {
            port.VendorId = ReadSysfsAttribute(*usb / "idVendor");
            port.ProductId = ReadSysfsAttribute(*usb / "idProduct");
            port.Manufacturer = ReadSysfsAttribute(*usb / "manufacturer");
            port.Product = ReadSysfsAttribute(*usb / "product");
            port.SerialNumber = ReadSysfsAttribute(*usb / "serial");
        }
        // Normalized the same way as the link targets, so the map lookups compare like with like.
        const fs::path node = fs::path(path).lexically_normal();
        if (const auto it = byId.find(node); it != byId.end()) {
            port.ById = it->second.string();
        }
        if (const auto it = byPath.find(node); it != byPath.end()) {
            port.ByPath = it->second.string();
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

const char* PortKindWord(TPortKind kind) {
    switch (kind) {
    case TPortKind::BuiltInUart:
        return "built-in";
    case TPortKind::UsbSerial:
        return "usb-serial";
    case TPortKind::UsbModem:
        return "usb-modem";
    case TPortKind::Other:
        break;
    }
    return "other";
}

std::string PortIdentityText(const TSerialPortInfo& port) {
    // Manufacturer "FTDI", Product "FT232R USB UART" and serial "A50285BI" give "FTDI FT232R USB
    // UART (A50285BI)". With no names, IDs 0403 and 6001 give "USB 0403:6001". With only a serial
    // number the result is "(A50285BI)".
    std::string text = port.Manufacturer;
    if (!port.Product.empty()) {
        text += (text.empty() ? "" : " ") + port.Product;
    }
    if (text.empty() && !port.VendorId.empty()) {
        text = "USB " + port.VendorId + ":" + port.ProductId;
    }
    if (!port.SerialNumber.empty()) {
        text += (text.empty() ? "(" : " (") + port.SerialNumber + ")";
    }
    return text;
}

std::string ShortPortName(const std::string& path) {
    const std::string dev = "/dev/";
    // "/dev/ttyUSB0" gives "ttyUSB0"; "/dev/pts/3" has another slash and stays whole, and so does
    // "/dev/" alone.
    const bool directlyInDev =
        path.starts_with(dev) && path.size() > dev.size() && path.find('/', dev.size()) == std::string::npos;
    return directlyInDev ? path.substr(dev.size()) : path;
}

std::optional<std::size_t> FindPort(const std::vector<TSerialPortInfo>& ports, const std::string& wanted,
                                    const TPortDiscovery& where) {
    // An empty word is rejected before any comparison.
    if (wanted.empty()) {
        return std::nullopt;
    }
    auto linkNamed = [&wanted](const std::string& link) {
        // A link matches whole or by its last component alone; an empty link field never matches.
        return !link.empty() && (wanted == link || wanted == fs::path(link).filename().string());
    };
    // Every port is tried by name and link first, before any filesystem lookup.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const TSerialPortInfo& port = ports[i];
        if (wanted == port.Path || wanted == port.Name || wanted == ShortPortName(port.Path) ||
            linkNamed(port.ById) || linkNamed(port.ByPath)) {
            return i;
        }
    }
    // A link of the user's own, or a path written another way (/dev//ttyUSB0).
    for (const fs::path& candidate : {fs::path(wanted), fs::path(where.DevDir) / wanted}) {
        const fs::path node = SameNode(candidate);
        if (node.empty()) {
            continue;
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (SameNode(ports[i].Path) == node) {
                return i;
            }
        }
    }
    return std::nullopt;
}
