// The traffic log hub: whole lines, per-thread order, nothing lost before a sink.

#include "core/log_hub.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

// Lines added while no sink is attached are buffered, empty ones included, and replayed to a sink
// in arrival order when it is attached. That empties the buffer. After DetachSink, new lines are
// buffered again and no longer reach the old sink.
TEST(LogHub, LinesBeforeASinkAreHandedToItInOrder) {
    TLogHub hub;
    hub.AddLogLine("first");
    hub.AddLogLine("");
    hub.AddLogLine("RX:EE EE ");
    EXPECT_EQ(hub.PendingLines(), (std::vector<std::string>{"first", "", "RX:EE EE "}));

    TLogRecorder recorder;
    hub.AttachSink(&recorder);
    hub.AddLogLine("after");
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"first", "", "RX:EE EE ", "after"}));
    EXPECT_TRUE(hub.PendingLines().empty());

    hub.DetachSink();
    hub.AddLogLine("kept again");
    EXPECT_EQ(recorder.Lines().size(), 4u);
    EXPECT_EQ(hub.PendingLines(), (std::vector<std::string>{"kept again"}));
}

// Four threads write 500 lines each at once. Every line must arrive once and intact, and each
// thread's counter must appear as 0, 1, 2 and so on, though lines of different threads may
// interleave.
TEST(LogHub, LinesFromManyThreadsStayWholeAndInTheirThreadsOrder) {
    TLogHub hub;
    TLogRecorder recorder;
    hub.AttachSink(&recorder);
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&hub, t] {
            for (int i = 0; i < perThread; ++i) {
                hub.AddLogLine("T" + std::to_string(t) + " " + std::to_string(i) + " " +
                               std::string(50, 'x'));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    const auto lines = recorder.Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    std::map<int, int> next;
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "T%d %d", &t, &i), 2) << line;
        // A whole line has exactly 50 characters after the blank that follows the counter, as in
        // "T2 17 " followed by 50 x's. A torn or merged line fails this.
        EXPECT_EQ(line.size(), line.find(' ', 3) + 1 + 50) << line;
        // next[t] starts at 0 through the map's default insertion, so each thread's first line
        // must carry counter 0.
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(LogRecorder, ClearEmptiesIt) {
    TLogRecorder recorder;
    recorder.OnLogLine("a");
    recorder.Clear();
    EXPECT_TRUE(recorder.Lines().empty());
}

} // namespace
