/*
 * Builds a fake sysfs and dev tree under a root folder so port discovery can be tested against
 * chosen ports. Each Add call creates the tty class entry, a device link into sys/devices where
 * the port has one, a node in dev, and for USB ports the by-id and by-path links. RemovePort takes
 * these away again.
 */
#include "sim/fake_port_tree.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteAttribute(const fs::path& file, const std::string& value) {
    // An empty value leaves the file out, as for a device that lacks the attribute.
    if (!value.empty()) {
        std::ofstream(file) << value << '\n';
    }
}

} // namespace

TFakePortTree::TFakePortTree(fs::path root) : m_root(std::move(root)) {
    fs::create_directories(m_root / "sys" / "class" / "tty");
    fs::create_directories(m_root / "sys" / "devices");
    fs::create_directories(DevDir());
}

void TFakePortTree::AddNode(const std::string& name, const std::string& target) {
    const fs::path node = DevDir() / name;
    if (target.empty()) {
        std::ofstream{node};
    } else {
        fs::create_symlink(target, node);
    }
}

void TFakePortTree::AddLink(const std::string& kind, const std::string& link, const std::string& name) {
    const fs::path dir = DevDir() / "serial" / kind;
    fs::create_directories(dir);
    // The relative target ../../name, read from dev/serial/<kind>, lands on dev/name.
    fs::create_symlink(fs::path("..") / ".." / name, dir / link);
}

void TFakePortTree::AddUsbPort(const TUsbPort& port) {
    const fs::path usb = m_root / "sys" / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port.UsbPath;
    const fs::path interface = usb / (port.UsbPath + ":1.0");
    // usb-serial drivers put a port device between the interface and the tty;
    // cdc_acm hangs the tty on the interface itself.
    const bool acm = port.Name.rfind("ttyACM", 0) == 0;
    // For ttyUSB0 the device link ends at 1-2:1.0/ttyUSB0; for ttyACM0 it ends at 1-2:1.0 itself.
    const fs::path device = acm ? interface : interface / port.Name;
    fs::create_directories(device);
    WriteAttribute(usb / "idVendor", port.VendorId);
    WriteAttribute(usb / "idProduct", port.ProductId);
    WriteAttribute(usb / "manufacturer", port.Manufacturer);
    WriteAttribute(usb / "product", port.Product);
    WriteAttribute(usb / "serial", port.SerialNumber);
    const fs::path entry = m_root / "sys" / "class" / "tty" / port.Name;
    fs::create_directories(entry);
    fs::create_directory_symlink(device, entry / "device");
    AddNode(port.Name, port.NodeTarget);

    auto byIdPart = [](std::string text) {
        for (char& c : text) {
            if (c == ' ') {
                c = '_';
            }
        }
        return text;
    };
    // With manufacturer "My Maker", product "USB Serial", serial A1 and ttyUSB0, this gives
    // usb-My_Maker_USB_Serial_A1-if00-port0. Without a manufacturer the vendor id takes its place.
    // Only spaces are replaced, and the serial number is used as it is.
    const std::string byId =
        "usb-" + byIdPart(port.Manufacturer.empty() ? port.VendorId : port.Manufacturer) + "_" +
        byIdPart(port.Product) + (port.SerialNumber.empty() ? "" : "_" + port.SerialNumber) + "-if00" +
        (acm ? "" : "-port0");
    AddLink("by-id", byId, port.Name);
    // UsbPath "1-2" gives pci-0000:00:14.0-usb-0:2:1.0-port0, because the part up to the first
    // dash is dropped.
    AddLink("by-path",
            "pci-0000:00:14.0-usb-0:" + port.UsbPath.substr(port.UsbPath.find('-') + 1) + ":1.0" +
                (acm ? "" : "-port0"),
            port.Name);
}

void TFakePortTree::AddBuiltInPort(const std::string& name) {
    const fs::path device = m_root / "sys" / "devices" / "pnp0" / "00:00" / name;
    fs::create_directories(device);
    const fs::path entry = m_root / "sys" / "class" / "tty" / name;
    fs::create_directories(entry);
    fs::create_directory_symlink(device, entry / "device");
    AddNode(name, "");
}

void TFakePortTree::AddVirtualTty(const std::string& name) {
    fs::create_directories(m_root / "sys" / "class" / "tty" / name);
    AddNode(name, "");
}

void TFakePortTree::RemovePort(const std::string& name) {
    std::error_code error;
    // The error_code overloads let a port that was only partly built, or already removed, go
    // without throwing.
    fs::remove_all(m_root / "sys" / "class" / "tty" / name, error);
    for (const char* kind : {"by-id", "by-path"}) {
        const fs::path dir = DevDir() / "serial" / kind;
        std::vector<fs::path> gone;
        for (const auto& link : fs::directory_iterator(dir, error)) {
            // Links are matched by the last part of their target and collected first, so no entry
            // is removed while the directory is being iterated.
            if (fs::read_symlink(link.path(), error).filename() == name) {
                gone.push_back(link.path());
            }
        }
        for (const auto& link : gone) {
            fs::remove(link, error);
        }
    }
    fs::remove(DevDir() / name, error);
}

TPortDiscovery TFakePortTree::Discovery() const {
    TPortDiscovery where;
    where.SysClassTty = m_root / "sys" / "class" / "tty";
    where.DevDir = DevDir().string();
    where.SerialLinksDir = DevDir() / "serial";
    where.HasUart = [](const fs::path&, const std::string&) { return true; };
    return where;
}
