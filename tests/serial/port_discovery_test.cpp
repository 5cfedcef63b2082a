// Port discovery against a made-up /sys/class/tty in a temporary directory.

#include "serial/port_discovery.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own throwaway tree shaped like /sys/class/tty and a TPortDiscovery pointed at
// it. HasUart is swapped for a recorder, so a test chooses which ttyS entries count as UARTs and
// can check afterwards which entries were probed and with what device path.
class PortDiscovery : public ::testing::Test {
protected:
    fs::path root;
    fs::path devices;
    // Filled by each test before ListSerialPorts runs, since the probe reads it on every call.
    std::set<std::string> uarts; // ttyS entries whose probe says "UART"
    // One "entry-name device-path" string per probe call, in call order.
    std::vector<std::string> probed;
    TPortDiscovery where;

    void SetUp() override {
        // The PID in the name keeps parallel test processes that share TempDir apart. The
        // remove_all clears whatever an earlier run with the same PID left behind.
        root = fs::path(::testing::TempDir()) / ("kesto_sysfs_" + std::to_string(::getpid()));
        fs::remove_all(root);
        devices = root / "devices";
        fs::create_directories(root / "class" / "tty");
        fs::create_directories(devices);
        where.SysClassTty = root / "class" / "tty";
        where.DevDir = "/dev";
        where.HasUart = [this](const fs::path& entry, const std::string& devPath) {
            probed.push_back(entry.filename().string() + " " + devPath);
            return uarts.count(entry.filename().string()) != 0;
        };
    }
    void TearDown() override { fs::remove_all(root); }

    // A tty entry; with a device, its "device" link points at a device directory.
    fs::path AddTty(const std::string& name, bool withDevice) {
        const fs::path entry = where.SysClassTty / name;
        fs::create_directories(entry);
        if (withDevice) {
            fs::create_directories(devices / name);
            // The "device" link is what makes an entry device-backed. Entries made without it
            // stand for virtual terminals such as tty0, console and ptmx, which the listing is
            // expected to drop.
            fs::create_directory_symlink(devices / name, entry / "device");
        }
        return entry;
    }
};

TEST_F(PortDiscovery, KeepsDeviceBackedTtysAndOnlyTheTtySWithAUart) {
    AddTty("ttyUSB0", true);
    AddTty("ttyACM1", true);
    AddTty("ttyS0", true);
    AddTty("ttyS1", true);
    AddTty("ttyS10", true);
    AddTty("ttyS2", true);
    AddTty("tty0", false);
    AddTty("console", false);
    AddTty("ptmx", false);
    uarts = {"ttyS0", "ttyS2", "ttyS10"};

    // The list starts non-empty to show that ListSerialPorts replaces its contents rather than
    // appending.
    std::vector<std::string> list{"stale entry", "COM1"};
    ListSerialPorts(list, where);
    // The order is by prefix, then by number within it, so ttyS10 comes after ttyS2. ttyS1 is
    // missing because the probe said no. The three entries without a device link never appear.
    EXPECT_EQ(list, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                                              "/dev/ttyUSB0"}));
    // Only the ttyS entries are probed, each with its sysfs entry and device path.
    std::sort(probed.begin(), probed.end());
    // ttyUSB0 and ttyACM1 are kept without being probed. The probe list is sorted as plain strings
    // here, which is why ttyS10 precedes ttyS2, unlike the port list above.
    EXPECT_EQ(probed, (std::vector<std::string>{"ttyS0 /dev/ttyS0", "ttyS1 /dev/ttyS1", "ttyS10 /dev/ttyS10",
                                                "ttyS2 /dev/ttyS2"}));
}

// An entry with no device and a class directory that does not exist both end in a cleared list,
// with nothing thrown.
TEST_F(PortDiscovery, NoPortsOrNoSysfsGiveAnEmptyList) {
    AddTty("tty1", false);
    std::vector<std::string> list{"COM1"};
    ListSerialPorts(list, where);
    EXPECT_TRUE(list.empty());

    where.SysClassTty = root / "nowhere";
    list = {"COM1"};
    ListSerialPorts(list, where);
    EXPECT_TRUE(list.empty());
}

TEST_F(PortDiscovery, NamesUseTheDeviceDirectory) {
    AddTty("ttyUSB3", true);
    where.DevDir = "/tmp/devs";
    std::vector<std::string> list;
    ListSerialPorts(list, where);
    EXPECT_EQ(list, (std::vector<std::string>{"/tmp/devs/ttyUSB3"}));
}

// With the built-in probe, type "0" leaves ttyS1 out, while "4" and "14" keep ttyS0 and ttyS5.
TEST_F(PortDiscovery, DefaultProbeReadsTheUartTypeFromSysfs) {
    const std::pair<std::string, std::string> types[] = {
        {"ttyS0", "4\n"}, {"ttyS1", "0\n"}, {"ttyS5", "14\n"}};
    for (const auto& [name, type] : types) {
        std::ofstream(AddTty(name, true) / "type") << type;
    }
    where.HasUart = nullptr; // the built-in probe
    where.DevDir = (root / "dev").string();
    std::vector<std::string> list;
    ListSerialPorts(list, where);
    EXPECT_EQ(list, (std::vector<std::string>{where.DevDir + "/ttyS0", where.DevDir + "/ttyS5"}));
}

TEST_F(PortDiscovery, DefaultProbeWithoutTypeOrDeviceSaysNoUart) {
    const fs::path entry = AddTty("ttyS7", true);
    // This entry has a device link but no "type" file, and nothing exists at the device path, so
    // the built-in probe answers false.
    EXPECT_FALSE(TtySHasUart(entry, (root / "dev" / "ttyS7").string()));
}

} // namespace
