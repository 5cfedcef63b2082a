/*
 * Tests the text forms of write progress: the bar and its rate and time-left parts, the plain
 * progress lines, the throttling in TProgressReporter, and the JSON event builders. Figures turns
 * a record count into TProgressFigures at 100 bytes per record, so byte figures in the expected
 * values are record counts times 100. In Bar style, each draw starts with a carriage return and
 * ends with an erase-to-end-of-line code, so it overwrites the previous one. Lines style writes
 * whole lines and never a carriage return.
 */
#include "cli/json_events.h"
#include "cli/progress_render.h"

#include <gtest/gtest.h>

namespace {

TProgressFigures Figures(int done, int total, double elapsed) {
    // 100 bytes per record.
    return TProgressFigures{done, total, static_cast<std::uint64_t>(done) * 100,
                            static_cast<std::uint64_t>(total) * 100, elapsed};
}

TEST(CliProgress, BarShowsRecordsPercentRateAndTimeLeft) {
    const std::string bar = FormatProgressBar(Figures(250, 1000, 5.0), 100);
    EXPECT_EQ(bar.rfind('['), 0u);
    EXPECT_NE(bar.find("250/1000 records"), std::string::npos) << bar;
    EXPECT_NE(bar.find(" 25%"), std::string::npos) << bar;
    EXPECT_NE(bar.find("5.0 kB/s"), std::string::npos) << bar;  // 25000 bytes in 5 s
    EXPECT_NE(bar.find("0:15 left"), std::string::npos) << bar; // 75000 bytes to go
    EXPECT_LE(static_cast<int>(bar.size()), 100);
    // The widest bar, a quarter filled.
    EXPECT_EQ(bar.substr(0, 52), "[" + std::string(12, '#') + std::string(38, '.') + "]") << bar;
}

TEST(CliProgress, EdgesOfTheFigures) {
    // Nothing written yet: no rate, no time left.
    EXPECT_EQ(FormatRate(Figures(0, 10, 3.0)), "-- kB/s");
    EXPECT_EQ(FormatTimeLeft(Figures(0, 10, 3.0)), "-:--");
    // Too early for a rate.
    EXPECT_EQ(FormatRate(Figures(1, 10, 0.01)), "-- kB/s");
    // Done: nothing left.
    EXPECT_EQ(FormatTimeLeft(Figures(10, 10, 3.0)), "0:00");
    // Percent is capped at 100 when done exceeds total, and a zero total gives 0 rather than a
    // division by zero.
    EXPECT_EQ(ProgressPercent(Figures(10, 10, 1)), 100);
    EXPECT_EQ(ProgressPercent(Figures(9, 10, 1)), 90);
    EXPECT_EQ(ProgressPercent(Figures(0, 0, 1)), 0);
    EXPECT_EQ(ProgressPercent(Figures(12, 10, 1)), 100);
    // Hours.
    EXPECT_EQ(FormatTimeLeft(Figures(1, 10000, 1.0)), "2:46:39");
    // A narrow terminal still gets a bar of some length.
    const std::string narrow = FormatProgressBar(Figures(5, 10, 1), 20);
    // Here the bar has 13 cells; half of them is 6.5, which shows as 6 filled cells.
    EXPECT_EQ(narrow, "[######.......] 50%");
    // 120 of 943 is 12.7%, which the line shows as 12.
    EXPECT_EQ(FormatProgressLine(Figures(120, 943, 1)), "progress: 120/943 records (12%)");
}

// A line as wide as the terminal wraps, and every redraw then scrolls.
TEST(CliProgress, TheBarNeverReachesTheTerminalsLastColumn) {
    const TProgressFigures figures = Figures(943, 1000, 12345.0); // long counts and time left
    for (int width = 1; width <= 140; ++width) {
        const std::string bar = FormatProgressBar(figures, width);
        // The bar is never wider than width minus one, and below width 4 not even the percent
        // fits.
        EXPECT_LE(static_cast<int>(bar.size()), std::max(width - 1, 0)) << width << ": " << bar;
        EXPECT_NE(bar.find('%') == std::string::npos, width >= 4) << width << ": " << bar;
    }
    // Narrow terminals keep the bar and lose the details first.
    EXPECT_EQ(FormatProgressBar(figures, 40), "[####################..]  943/1000  94%");
    EXPECT_EQ(FormatProgressBar(figures, 17), "[#########.] 94%");
    EXPECT_EQ(FormatProgressBar(figures, 16), "94%");
    TProgressReporter reporter(TProgressReporter::TStyle::Bar, 30);
    const std::string drawn = reporter.Update(figures, 1);
    // The erase code clears whatever a longer earlier bar left on the line.
    EXPECT_EQ(drawn, "\r" + FormatProgressBar(figures, 30) + "\x1b[K");
}

TEST(CliProgress, PlainLinesAtEveryTenth) {
    TProgressReporter reporter(TProgressReporter::TStyle::Lines, 80);
    std::vector<std::string> lines;
    for (int done = 0; done <= 943; ++done) {
        const std::string text = reporter.Update(Figures(done, 943, done * 0.02), done * 0.02);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(text.find('\r'), std::string::npos);
            lines.push_back(text);
        }
    }
    // A line at each tenth from 0% through 100% gives 11 lines, and Finish in Lines style has
    // nothing to add.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.front(), "progress: 0/943 records (0%)\n");
    EXPECT_EQ(lines.back(), "progress: 943/943 records (100%)\n");
    EXPECT_EQ(reporter.Finish(), "");
}

TEST(CliProgress, BarRedrawsInPlaceAtMostTenTimesASecond) {
    TProgressReporter reporter(TProgressReporter::TStyle::Bar, 80);
    int draws = 0;
    std::string last;
    // 100 records in one second.
    for (int done = 0; done <= 100; ++done) {
        const std::string text = reporter.Update(Figures(done, 100, done * 0.01), done * 0.01);
        if (!text.empty()) {
            ++draws;
            EXPECT_EQ(text.front(), '\r');
            EXPECT_EQ(text.find('\n'), std::string::npos);
            last = text;
        }
    }
    // The range leaves room for the first and the final draw besides the timed redraws.
    EXPECT_GE(draws, 10);
    EXPECT_LE(draws, 12);
    EXPECT_NE(last.find("100/100 records"), std::string::npos) << last;
    // Without news the bar waits a second before it refreshes the time left.
    EXPECT_TRUE(reporter.Update(Figures(100, 100, 1.5), 1.5).empty());
    EXPECT_FALSE(reporter.Update(Figures(100, 100, 2.1), 2.1).empty());
    // Finish ends a drawn bar with a newline only once; a second Finish has nothing to add.
    EXPECT_EQ(reporter.Finish(), "\n");
    EXPECT_EQ(reporter.Finish(), "");
}

TEST(CliJsonEvents, LinesAreSingleObjectsEvenForBytesThatAreNotUtf8) {
    auto event = MakeEvent("device");
    event["program"] = std::string("Oct\xff\x01", 5);
    const std::string line = JsonLine(event);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["event"], "device");
    // 0xFF is not valid UTF-8 and comes back as U+FFFD, so the line still parses as one object.
    EXPECT_EQ(parsed["program"], "Oct\xEF\xBF\xBD\x01");

    const auto state = StateEvent(23, 1.23456);
    EXPECT_EQ(state["name"], "failed");
    // t is cut to four decimals: 1.23456 becomes 1.2345, not 1.2346.
    EXPECT_DOUBLE_EQ(state["t"].get<double>(), 1.2345);
    // A state number with no known name is named by its digits, while 23 is named "failed".
    EXPECT_EQ(StateName(99), "99");
    const auto progress = ProgressEvent(Figures(3, 4, 1), 2);
    EXPECT_EQ(progress["records"], 3);
    EXPECT_EQ(progress["percent"], 75);
    // 3 of 4 records is 75%, and total_bytes is 4 times 100.
    EXPECT_EQ(progress["total_bytes"], 400);
}

} // namespace
