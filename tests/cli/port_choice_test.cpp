// Which port --port means, and the ports table, on a made-up machine.

#include "cli/args.h"
#include "cli/port_choice.h"
#include "cli_test_support.h"
#include "sim/fake_port_tree.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Two USB adapters. Their maker, product and serial strings make up the identity text and the
// by-id link name checked below.
const TFakePortTree::TUsbPort Ftdi{"ttyUSB0",         "1-2",      "0403", "6001", "FTDI",
                                   "FT232R USB UART", "A50285BI", ""};
const TFakePortTree::TUsbPort Arduino{"ttyACM0", "1-4", "2341", "0043", "Arduino", "Uno", "7543", ""};

// Each test starts from a fresh fake tree with one built-in ttyS0. Choose describes the ports and
// picks in one call, so a port added partway through a test is seen by the next Choose.
class PortChoice : public ::testing::Test {
protected:
    TTempDir dir;
    TFakePortTree tree{dir.Path()};
    void SetUp() override { tree.AddBuiltInPort("ttyS0"); }
    TPortChoice Choose(const std::string& wanted) const {
        return ChoosePort(wanted, DescribeSerialPorts(tree.Discovery()), tree.Discovery());
    }
    std::string Dev(const std::string& name) const { return (tree.DevDir() / name).string(); }
};

TEST_F(PortChoice, AutoTakesTheOneUsbPortOrSaysWhichThereAre) {
    // With only a built-in port, auto has nothing to take but lists the other ports in its error.
    const TPortChoice none = Choose("auto");
    EXPECT_TRUE(none.Path.empty());
    EXPECT_EQ(none.Error, "--port auto: no USB serial port is plugged in; other ports: " + Dev("ttyS0") +
                              " (built-in); name one with --port");

    tree.AddUsbPort(Ftdi);
    const TPortChoice one = Choose("auto");
    EXPECT_EQ(one.Path, Dev("ttyUSB0"));
    EXPECT_TRUE(one.Error.empty());
    EXPECT_TRUE(one.Automatic);
    EXPECT_EQ(one.Described, Dev("ttyUSB0") + " (FTDI FT232R USB UART (A50285BI))");

    tree.AddUsbPort(Arduino);
    // With two USB ports, auto refuses and lists both. ttyACM0 appears first although it was added
    // second.
    const TPortChoice two = Choose("auto");
    EXPECT_TRUE(two.Path.empty());
    EXPECT_EQ(two.Error, "--port auto: 2 USB serial ports, name one with --port: " + Dev("ttyACM0") +
                             " (Arduino Uno (7543)), " + Dev("ttyUSB0") +
                             " (FTDI FT232R USB UART (A50285BI))");

    // A tree in its own subdirectory has no ports at all. Here ChoosePort is called without the
    // discovery argument.
    TFakePortTree empty(dir.Path() / "bare");
    EXPECT_EQ(ChoosePort("auto", DescribeSerialPorts(empty.Discovery())).Error,
              "--port auto: no USB serial port is plugged in (and no other serial port was found)");
}

TEST_F(PortChoice, NamesOfAListedPortBecomeItsPathOthersStayAsWritten) {
    tree.AddUsbPort(Ftdi);
    // A tty name, a by-id link name or a full path of a listed port all resolve to its device
    // path. A name that matches no listed port passes through unchanged with no error, even
    // ttyUSB5, which looks like a tty name.
    const std::pair<std::string, std::string> rows[] = {
        {"ttyUSB0", Dev("ttyUSB0")},      {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", Dev("ttyUSB0")},
        {Dev("ttyUSB0"), Dev("ttyUSB0")}, {"ttyS0", Dev("ttyS0")},
        {"/dev/pts/7", "/dev/pts/7"}, // not listed: opened as written
        {"ttyUSB5", "ttyUSB5"},
    };
    for (const auto& [wanted, path] : rows) {
        const TPortChoice choice = Choose(wanted);
        EXPECT_EQ(choice.Path, path) << wanted;
        EXPECT_TRUE(choice.Error.empty()) << wanted;
        // A named port never counts as automatic.
        EXPECT_FALSE(choice.Automatic);
    }
}

TEST(PortOption, EnvironmentGivesThePortWhenTheOptionDoesNot) {
    ::setenv("KESTOFLASH_PORT", "ttyUSB3", 1);
    const auto fromEnvironment = ParseCommandLine({"kestoflash-cli", "identify"});
    const auto fromOption = ParseCommandLine({"kestoflash-cli", "program", "--port", "auto", "--yes"});
    ::unsetenv("KESTOFLASH_PORT");
    ASSERT_TRUE(fromEnvironment.Options) << fromEnvironment.ErrText;
    EXPECT_EQ(fromEnvironment.Options->Port, "ttyUSB3");
    ASSERT_TRUE(fromOption.Options) << fromOption.ErrText;
    EXPECT_EQ(fromOption.Options->Port, "auto");
    // Once the variable is gone, identify has no port and the parse fails with exit code 2.
    EXPECT_EQ(ParseCommandLine({"kestoflash-cli", "identify"}).ExitCode, 2);
}

TEST_F(PortChoice, PortsTableAndJson) {
    tree.AddUsbPort(Ftdi);
    TCliOptions options;
    options.Command = TCommand::Ports;
    TScriptedConsole console;
    ASSERT_EQ(RunPortsCommand(options, console, tree.Discovery()), 0);
    const std::string dev = tree.DevDir().string() + "/";
    // The NAME header is padded to the longest path, the directory plus the 7 letters of ttyUSB0,
    // plus a two-space gap, less the 4 letters of NAME. With a 10-character directory, NAME is
    // followed by 15 spaces and KIND starts at column 19.
    const std::string expected = "NAME" + std::string(dev.size() + 7 - 4 + 2, ' ') +
                                 "KIND        IDENTITY                         BY-ID\n" + dev +
                                 "ttyS0    built-in    -                                -\n" + dev +
                                 "ttyUSB0  usb-serial  FTDI FT232R USB UART (A50285BI)  "
                                 "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n";
    EXPECT_EQ(console.OutText(), expected);

    options.Json = true;
    TScriptedConsole json;
    ASSERT_EQ(RunPortsCommand(options, json, tree.Discovery()), 0);
    const auto events = JsonLines(json.OutText());
    // Two port events and the result. The built-in port comes first, with a null by_id.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0]["kind"], "built-in");
    EXPECT_TRUE(events[0]["by_id"].is_null());
    const auto& usb = events[1];
    EXPECT_EQ(usb["event"], "port");
    EXPECT_EQ(usb["path"], dev + "ttyUSB0");
    EXPECT_EQ(usb["kind"], "usb-serial");
    EXPECT_EQ(usb["vendor_id"], "0403");
    EXPECT_EQ(usb["product_id"], "6001");
    EXPECT_EQ(usb["serial_number"], "A50285BI");
    EXPECT_EQ(usb["by_id"], dev + "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // by_path appears only in the JSON; the table has no column for it.
    EXPECT_EQ(usb["by_path"], dev + "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    EXPECT_EQ(events[2]["event"], "result");
}

} // namespace
