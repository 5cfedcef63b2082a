// Port identities read from a made-up machine laid out like a real one.

#include "../common/temp_dir.h"
#include "serial/port_identity.h"
#include "sim/fake_port_tree.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The fields run in this order: tty name, USB location, vendor id, product id, manufacturer,
// product, serial. Location "1-2" shows up as "usb-0:2:1.0" in the by-path name expected below.
const TFakePortTree::TUsbPort Ftdi{"ttyUSB0",         "1-2",      "0403", "6001", "FTDI",
                                   "FT232R USB UART", "A50285BI", ""};
// A CH340 reports neither a maker nor a serial number.
const TFakePortTree::TUsbPort Ch340{"ttyUSB1", "1-3", "1a86", "7523", "", "USB Serial", "", ""};
const TFakePortTree::TUsbPort Arduino{
    "ttyACM0", "1-4", "2341", "0043", "Arduino (www.arduino.cc)", "Uno", "75439313737351A0F0D1", ""};

// Ports are added out of order (the CH340 before the FTDI, ttyS10 before ttyS2), so the sorted
// result is not just insertion order. The virtual tty1 is there to be left out.
class PortIdentity : public ::testing::Test {
protected:
    TTempDir dir;
    TFakePortTree tree{dir.Path()};

    void SetUp() override {
        tree.AddUsbPort(Ch340);
        tree.AddUsbPort(Ftdi);
        tree.AddUsbPort(Arduino);
        tree.AddBuiltInPort("ttyS0");
        tree.AddBuiltInPort("ttyS10");
        tree.AddBuiltInPort("ttyS2");
        tree.AddVirtualTty("tty1");
    }
    std::string Dev(const std::string& name) const { return (tree.DevDir() / name).string(); }
};

TEST_F(PortIdentity, KindsIdentitiesAndStableNames) {
    // Six ports come back, not seven, because tty1 is virtual and is not listed.
    const auto ports = DescribeSerialPorts(tree.Discovery());
    std::vector<std::string> names;
    for (const auto& port : ports) {
        names.push_back(port.Name);
        EXPECT_EQ(port.Path, Dev(port.Name));
    }
    // The order of ListSerialPorts: by name, numbers in numeric order.
    ASSERT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1"}));

    // ttyACM is reported as a USB modem. Its by-id name ends in "-if00" with no "-port0", unlike
    // the ttyUSB adapters.
    const TSerialPortInfo& acm = ports[0];
    EXPECT_EQ(acm.Kind, TPortKind::UsbModem);
    EXPECT_EQ(acm.VendorId, "2341");
    EXPECT_EQ(acm.ProductId, "0043");
    EXPECT_EQ(acm.Manufacturer, "Arduino (www.arduino.cc)");
    EXPECT_EQ(acm.SerialNumber, "75439313737351A0F0D1");
    EXPECT_EQ(acm.ById, Dev("serial/by-id/usb-Arduino_(www.arduino.cc)_Uno_75439313737351A0F0D1-if00"));
    EXPECT_EQ(acm.ByPath, Dev("serial/by-path/pci-0000:00:14.0-usb-0:4:1.0"));

    // A built-in UART has no USB identity and no stable links, so every such field stays empty.
    const TSerialPortInfo& uart = ports[1];
    EXPECT_EQ(uart.Kind, TPortKind::BuiltInUart);
    EXPECT_TRUE(uart.VendorId.empty() && uart.Product.empty() && uart.ById.empty() && uart.ByPath.empty());

    const TSerialPortInfo& ftdi = ports[4];
    EXPECT_EQ(ftdi.Kind, TPortKind::UsbSerial);
    EXPECT_EQ(ftdi.VendorId, "0403");
    EXPECT_EQ(ftdi.ProductId, "6001");
    EXPECT_EQ(ftdi.Manufacturer, "FTDI");
    EXPECT_EQ(ftdi.Product, "FT232R USB UART");
    EXPECT_EQ(ftdi.SerialNumber, "A50285BI");
    EXPECT_EQ(ftdi.ById, Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    EXPECT_EQ(ftdi.ByPath, Dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));

    // With no manufacturer, the by-id name uses the vendor id in its place. With no serial, it has
    // no serial part. Spaces in the product become underscores ("USB Serial" becomes
    // "USB_Serial").
    const TSerialPortInfo& ch340 = ports[5];
    EXPECT_EQ(ch340.Kind, TPortKind::UsbSerial);
    EXPECT_EQ(ch340.VendorId, "1a86");
    EXPECT_TRUE(ch340.Manufacturer.empty());
    EXPECT_TRUE(ch340.SerialNumber.empty());
    EXPECT_EQ(ch340.ById, Dev("serial/by-id/usb-1a86_USB_Serial-if00-port0"));
}

TEST_F(PortIdentity, UnpluggedPortLeavesNoTrace) {
    // Removing the port also drops its by-id link, so nothing with "FTDI" survives, and the count
    // falls from 6 to 5.
    tree.RemovePort("ttyUSB0");
    const auto ports = DescribeSerialPorts(tree.Discovery());
    for (const auto& port : ports) {
        EXPECT_NE(port.Name, "ttyUSB0");
        EXPECT_EQ(port.ById.find("FTDI"), std::string::npos) << port.ById;
    }
    EXPECT_EQ(ports.size(), 5U);
}

TEST_F(PortIdentity, NoLinkDirectoryMeansNoStableNames) {
    // Without /dev/serial there are no stable names, but USB identity is still read, so a USB
    // serial port never ends up with an empty vendor id.
    fs::remove_all(tree.DevDir() / "serial");
    for (const auto& port : DescribeSerialPorts(tree.Discovery())) {
        EXPECT_TRUE(port.ById.empty() && port.ByPath.empty()) << port.Name;
        EXPECT_FALSE(port.Kind == TPortKind::UsbSerial && port.VendorId.empty()) << port.Name;
    }
}

// Only the identity fields are set; the name, path and links keep their defaults, because
// PortIdentityText is given nothing else.
TSerialPortInfo Reported(TPortKind kind, std::string vendor, std::string product, std::string maker,
                         std::string productText, std::string serial) {
    TSerialPortInfo port;
    port.Kind = kind;
    port.VendorId = std::move(vendor);
    port.ProductId = std::move(product);
    port.Manufacturer = std::move(maker);
    port.Product = std::move(productText);
    port.SerialNumber = std::move(serial);
    return port;
}

// The rows show the order of choices: manufacturer and product if known, else the product alone,
// else "USB vendor:product". A known serial is appended in parentheses, and a built-in UART gives
// an empty string.
TEST(PortIdentityText, SaysWhatIsKnown) {
    const struct {
        TSerialPortInfo Port;
        std::string Text;
    } rows[] = {
        {Reported(TPortKind::UsbSerial, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"),
         "FTDI FT232R USB UART (A50285BI)"},
        {Reported(TPortKind::UsbSerial, "1a86", "7523", "", "USB Serial", ""), "USB Serial"},
        {Reported(TPortKind::UsbSerial, "1a86", "7523", "", "", ""), "USB 1a86:7523"},
        {Reported(TPortKind::UsbModem, "2341", "0043", "", "", "95735"), "USB 2341:0043 (95735)"},
        {Reported(TPortKind::BuiltInUart, "", "", "", "", ""), ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PortIdentityText(row.Port), row.Text);
    }
}

// Only direct children of /dev are shortened. /dev/pts/3 keeps its full path, "/dev/" has no name
// to keep, and "/devices/ttyS0" merely shares the first letters.
TEST(ShortPortName, DropsTheDevFolderOfItsOwnNodesOnly) {
    const std::pair<std::string, std::string> rows[] = {
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"/tmp/ports/ttyUSB0", "/tmp/ports/ttyUSB0"},
        {"ttyS0", "ttyS0"},
        {"/dev/", "/dev/"},
        {"/devices/ttyS0", "/devices/ttyS0"},
    };
    for (const auto& [path, name] : rows) {
        EXPECT_EQ(ShortPortName(path), name) << path;
    }
}

// FindPort gives the port's index in the list or nullopt. The accepted names are a full path, a
// bare name, a by-id or by-path name alone or in full, a symlink elsewhere that leads to the node,
// and a path with a doubled slash. tty1 is missing because it is not in the list.
TEST_F(PortIdentity, FindPortTakesEveryNameOfAPort) {
    const auto where = tree.Discovery();
    const auto ports = DescribeSerialPorts(where);
    ASSERT_EQ(ports.size(), 6U);
    // The link lies outside /dev, so finding it needs its target to be resolved, not a name match.
    fs::create_symlink(Dev("ttyUSB0"), dir.Path() / "my-adapter");
    const struct {
        std::string Wanted;
        std::optional<std::size_t> Index;
    } rows[] = {
        {Dev("ttyUSB0"), 4},
        {"ttyUSB0", 4},
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 4},
        {Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), 4},
        {"pci-0000:00:14.0-usb-0:3:1.0-port0", 5},
        {(dir.Path() / "my-adapter").string(), 4},
        {tree.DevDir().string() + "//ttyS2", 2},
        {"ttyS10", 3},
        {"ttyUSB9", std::nullopt},
        {"tty1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FindPort(ports, row.Wanted, where), row.Index) << row.Wanted;
    }
}

} // namespace
