/*
 * Checks how TFirmWare takes in the device's reported date text and version. DevVersion gives back
 * the version as passed, and DeviceDate gives the fields read from text shaped like "Oct 18 2011
 * 12:34:56". The month name is matched without regard to case and becomes 0 when unknown. The
 * numbers are read in the order day, year, hour, minute and second, and the first one below 1 ends
 * the reading.
 */
#include "firmware/firmware.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

class DeviceInfo : public ::testing::Test {
protected:
    TSilentNotices m_notices;
    TFirmWare m_firmware{m_notices, {}};
};

TEST_F(DeviceInfo, NothingReportedYet) {
    // Before any SetDeviceInfo call, the version is empty and every date field is zero.
    EXPECT_EQ(m_firmware.DevVersion(), "");
    const TDeviceDate d = m_firmware.DeviceDate();
    EXPECT_EQ(d.Year + d.Month + d.Day + d.Hour + d.Minute + d.Second, 0);
}

TEST_F(DeviceInfo, ReadsEveryFieldOfTheDateText) {
    m_firmware.SetDeviceInfo("Oct 18 2011  12:34:56", "1.07");
    EXPECT_EQ(m_firmware.DevVersion(), "1.07");
    const TDeviceDate d = m_firmware.DeviceDate();
    EXPECT_EQ(d.Year, 2011);
    EXPECT_EQ(d.Month, 10);
    EXPECT_EQ(d.Day, 18);
    EXPECT_EQ(d.Hour, 12);
    EXPECT_EQ(d.Minute, 34);
    EXPECT_EQ(d.Second, 56);
}

TEST_F(DeviceInfo, MonthAbbreviationIgnoresLetterCase) {
    const std::pair<std::string, int> cases[] = {{"oct", 10}, {"OcT", 10}, {"JAN", 1}, {"dec", 12},
                                                 {"Xyz", 0},  {"Oc ", 0},  {"Mai", 0}};
    for (const auto& [month, expected] : cases) {
        // Setting June first shows that an unknown month writes 0 instead of leaving the previous
        // month in place.
        m_firmware.SetDeviceInfo("Jun 01 2011  01:01:01", "v");
        m_firmware.SetDeviceInfo(month + " 18 2011  12:34:56", "v");
        EXPECT_EQ(m_firmware.DeviceDate().Month, expected) << month;
        EXPECT_EQ(m_firmware.DeviceDate().Day, 18) << "the month never stops the reading";
    }
}

// A field below 1 (or no number at all) ends the reading; later fields keep the
// values of the previous answer.
TEST_F(DeviceInfo, FieldBelowOneStopsTheRest) {
    struct TCase {
        std::string text;
        TDeviceDate expected;
    };
    // Each case starts from Jan 09 1999 09:09:09, so a 9 or 1999 in an expectation marks a field
    // the reading never reached. The field that stopped it keeps what was read: 0 for "00", and -1
    // where no number was found.
    const TCase cases[] = {
        {"Oct 18 2011  00:59:59", {2011, 10, 18, 0, 9, 9}},
        {"Oct 18 2011  12:00:59", {2011, 10, 18, 12, 0, 9}},
        {"Oct 18 2011  12:34:00", {2011, 10, 18, 12, 34, 0}},
        {"Oct  5 2011  12:34:56", {2011, 10, 5, 12, 34, 56}}, // trimmed before conversion
        {"Oct 00 2011  12:34:56", {1999, 10, 0, 9, 9, 9}},
        {"Oct xx 2011  12:34:56", {1999, 10, -1, 9, 9, 9}},
        {"Oct 18 0000  12:34:56", {0, 10, 18, 9, 9, 9}},
        {"Oct 18 2011  ab:34:56", {2011, 10, 18, -1, 9, 9}},
        {"Oct 18 2011", {2011, 10, 18, -1, 9, 9}}, // short text: what is missing is no number
        {"Oct", {1999, 10, -1, 9, 9, 9}},
        {"", {1999, 0, -1, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        m_firmware.SetDeviceInfo("Jan 09 1999  09:09:09", "x");
        m_firmware.SetDeviceInfo(c.text, "y");
        const TDeviceDate d = m_firmware.DeviceDate();
        const TDeviceDate e = c.expected;
        EXPECT_EQ(d.Year, e.Year) << c.text;
        EXPECT_EQ(d.Month, e.Month) << c.text;
        EXPECT_EQ(d.Day, e.Day) << c.text;
        EXPECT_EQ(d.Hour, e.Hour) << c.text;
        EXPECT_EQ(d.Minute, e.Minute) << c.text;
        EXPECT_EQ(d.Second, e.Second) << c.text;
        // The version is stored however far the reading of the date text got.
        EXPECT_EQ(m_firmware.DevVersion(), "y");
    }
}

} // namespace
