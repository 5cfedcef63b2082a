/*
 * Checks three things: the log sink writes every line to its file even while two threads log at
 * once; verbose lines wait until TakeVerboseLines drains them; and opening a file in a missing
 * directory fails with a reason.
 */
#include "cli/log_sink.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(CliLogSink, FileGetsEveryLineVerboseLinesWaitForTheirThread) {
    TTempDir dir;
    TCliLogSink sink;
    std::string why;
    ASSERT_TRUE(sink.OpenFile(dir.File("traffic.log"), why)) << why;
    sink.SetVerbose(true);
    // Lines come from the worker and the main thread at once.
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            sink.OnLogLine("TX: " + std::to_string(i));
        }
    });
    for (int i = 0; i < 200; ++i) {
        sink.OnLogLine("RX:" + std::to_string(i));
    }
    worker.join();
    // Flushes before the file is read, since lines may still be buffered.
    sink.Flush();
    const auto fileLines = Lines(ReadFile(dir.File("traffic.log")));
    EXPECT_EQ(fileLines.size(), 400u);
    EXPECT_EQ(sink.TakeVerboseLines().size(), 400u);
    // The second take is empty, which shows that the first one emptied the buffer.
    EXPECT_TRUE(sink.TakeVerboseLines().empty());

    EXPECT_FALSE(sink.OpenFile(dir.File("no/such/dir/x.log"), why));
    EXPECT_FALSE(why.empty());
}

} // namespace
