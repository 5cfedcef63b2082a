// The adapter's latency timer is lowered while the port is open and put back at close.

#include "../common/temp_dir.h"
#include "serial/low_latency.h"
#include "serial/sysfs_attribute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(LatencyTimer, LoweredOnlyWhenThereIsSomethingToLower) {
    TTempDir dir;
    const struct {
        const char* Before; // nullptr: no such file
        std::optional<std::string> Saved;
        const char* After;
    } rows[] = {
        {"16", "16", "1"},
        {"1", std::nullopt, "1"},
        {nullptr, std::nullopt, nullptr},
    };
    for (const auto& row : rows) {
        const fs::path file = dir.Path() / "latency_timer";
        fs::remove(file);
        if (row.Before != nullptr) {
            std::ofstream(file) << row.Before << '\n';
        }
        EXPECT_EQ(LowerLatencyTimer(file), row.Saved);
        if (row.After != nullptr) {
            EXPECT_EQ(ReadSysfsAttribute(file), row.After);
        }
    }
}

TEST(LatencyTimer, OpenPortGetsItsTimerBackAtClose) {
    TTempDir dir;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const fs::path slavePath = ::ptsname(master);
    const int port = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    // The tty's sysfs entry, found by the kernel's name of the open node.
    const fs::path timer = dir.Path() / slavePath.filename() / "device" / "latency_timer";
    fs::create_directories(timer.parent_path());
    std::ofstream(timer) << "16\n";

    const TLatencySaved saved = LowerLatency(port, dir.Path());
    EXPECT_FALSE(saved.LowLatencyFlagSet); // a pty has no such flag
    EXPECT_EQ(saved.TimerFile, timer);
    EXPECT_EQ(ReadSysfsAttribute(timer), "1");
    RestoreLatency(port, saved);
    EXPECT_EQ(ReadSysfsAttribute(timer), "16");
    ::close(port);
    ::close(master);
}

} // namespace
