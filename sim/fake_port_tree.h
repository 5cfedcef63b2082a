#pragma once

#include "serial/port_discovery.h"

#include <filesystem>
#include <string>

// A made-up machine's serial ports, laid out as the kernel and udev lay out real
// ones: /sys/class/tty entries whose "device" links lead into a device tree (USB
// ports below a USB device that carries idVendor, manufacturer, serial ...), device
// nodes in dev/ and udev's links in dev/serial/by-id and by-path. Discovery pointed
// at it (Discovery()) sees these ports and no others. The tree lives in the folder
// given, which the caller owns.
class TFakePortTree {
public:
    explicit TFakePortTree(std::filesystem::path root);

    struct TUsbPort {
        std::string Name;     // ttyUSB0 or ttyACM0
        std::string UsbPath;  // the USB device's place, e.g. "1-2" (also the by-path name)
        std::string VendorId; // "0403"
        std::string ProductId;
        std::string Manufacturer; // left out of the tree when empty, as devices that lack it
        std::string Product;
        std::string SerialNumber;
        // What the node in dev/ is: a link to this path (a pty, to open it for real),
        // or an empty file when empty.
        std::string NodeTarget;
    };
    void AddUsbPort(const TUsbPort& port);
    // A UART of the machine (ttyS0), which the discovery's probe must accept.
    void AddBuiltInPort(const std::string& name);
    // A tty without a device (a virtual console): never listed.
    void AddVirtualTty(const std::string& name);
    // Unplugging: the sysfs entry, the node and udev's links go.
    void RemovePort(const std::string& name);

    // Discovery that looks only here; ttyS ports count as UARTs.
    TPortDiscovery Discovery() const;
    std::filesystem::path DevDir() const { return m_root / "dev"; }

private:
    void AddNode(const std::string& name, const std::string& target);
    void AddLink(const std::string& kind, const std::string& link, const std::string& name);

    std::filesystem::path m_root;
};
