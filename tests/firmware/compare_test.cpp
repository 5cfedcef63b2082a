#include "firmware/firmware.h"
#include "test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr std::int64_t k2011_10_18 = 1318939200; // 12:00 UTC
constexpr std::int64_t k2012_03_01 = 1330560000; // 00:00 UTC

class Compare : public ::testing::Test {
protected:
    void LoadImage(const std::string& version, std::int64_t buildTime) {
        const std::string path = m_dir.Write("image.bin", MakeImage(TestHeader(version, buildTime), {}));
        ASSERT_TRUE(m_firmware.LoadImage(path)) << m_firmware.LastErrorText();
    }

    TTempDir m_dir;
    TSilentNotices m_notices;
    TFirmWare m_firmware{m_notices, {}};
};

TEST_F(Compare, DeviceWithoutProgramVersion) {
    LoadImage("1.05", k2011_10_18);
    EXPECT_EQ(m_firmware.CompareWithDevice(), -2);
    m_firmware.SetDeviceInfo("Oct 18 2011  12:00:00", "");
    EXPECT_EQ(m_firmware.CompareWithDevice(), -2);
}

TEST_F(Compare, VersionDecidesFirstThenTheDate) {
    struct TCase {
        std::string imageVersion;
        std::int64_t imageTime;
        std::string devVersion;
        std::string devDate;
        int expected;
    };
    const TCase cases[] = {
        {"1.05", k2011_10_18, "1.05", "Oct 17 2011  23:59:59", 1},
        {"1.05", k2011_10_18, "1.05", "Jan 01 2012  00:00:01", -1},
        {"1.05", k2011_10_18, "1.05", "Oct 18 2011  23:59:59", 0}, // time of day does not count
        {"1.05", k2011_10_18, "1.05", "Nov 01 2011  01:01:01", -1},
        {"1.05", k2011_10_18, "1.05", "Oct 19 2010  01:01:01", 1},
        {"1.05", k2012_03_01, "1.05", "Jun 15 2011  10:00:00", 1}, // year before month
        {"1.05", k2011_10_18, "1.04", "Dec 31 2030  10:00:00", 1},
        {"1.04", k2011_10_18, "1.05", "Jan 01 2000  10:00:00", -1},
        {"1.0", k2011_10_18, "1.08", "Oct 18 2011  12:00:00", -1},    // a prefix sorts first
        {"1.08", k2011_10_18, "1.012", "Oct 18 2011  12:00:00", 1},   // bytes, not numbers
        {"1.0\xC5", k2011_10_18, "1.0A", "Oct 18 2011  12:00:00", 1}, // bytes compare unsigned
        {"1.05", k2011_10_18, "1.05 ", "Oct 18 2011  12:00:00", 0},
    };
    for (const auto& c : cases) {
        LoadImage(c.imageVersion, c.imageTime);
        m_firmware.SetDeviceInfo(c.devDate, c.devVersion);
        EXPECT_EQ(m_firmware.CompareWithDevice(), c.expected)
            << c.imageVersion << " vs " << c.devVersion << " " << c.devDate;
    }
}

// The run worker reports the device while the front end compares: every answer the
// front end sees must be one of the two whole reports, never a mix.
TEST_F(Compare, DeviceReportsFromAnotherThreadAreSeenWhole) {
    LoadImage("1.05", k2011_10_18);
    std::atomic<bool> done{false};
    std::atomic<bool> readerStarted{false};
    std::thread worker([&] {
        // The reports must overlap the comparisons: a stalled machine could otherwise
        // let the writer finish before the reader's first look.
        while (!readerStarted) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 2000; ++i) {
            if (i % 2 == 0) {
                m_firmware.SetDeviceInfo("Oct 17 2011  10:00:00", "1.05");
            } else {
                m_firmware.SetDeviceInfo("Jan 01 2012  10:00:00", "1.06");
            }
        }
        done = true;
    });
    readerStarted = true;
    do {
        const int r = m_firmware.CompareWithDevice();
        EXPECT_TRUE(r == -2 || r == 1 || r == -1) << r;
        const std::string v = m_firmware.DevVersion();
        EXPECT_TRUE(v.empty() || v == "1.05" || v == "1.06") << v;
        const TDeviceDate d = m_firmware.DeviceDate();
        EXPECT_TRUE(d.Year == 0 || (d.Year == 2011 && d.Month == 10) || (d.Year == 2012 && d.Month == 1));
    } while (!done);
    worker.join();
    EXPECT_EQ(m_firmware.CompareWithDevice(), -1);
}

} // namespace
