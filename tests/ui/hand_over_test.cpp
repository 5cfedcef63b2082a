// The GUI side of the hand-over between threads: eventfd wake-ups and the main
// thread queue drained from the event loop.
#include "core/main_thread.h"
#include "ui/gui_waker.h"
#include "ui/main_thread_pump.h"
#include "ui_test_support.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(GuiWaker, WakeUpsFromAnotherThreadRunTheHandlerHereOncePerBatch) {
    const std::thread::id gui = std::this_thread::get_id();
    int runs = 0;
    bool onGuiThread = true;
    TGuiWaker waker([&] {
        ++runs;
        onGuiThread = onGuiThread && std::this_thread::get_id() == gui;
    });
    ASSERT_TRUE(waker.IsValid());
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            waker.Wake();
        }
    });
    worker.join();
    ASSERT_TRUE(SpinUntil([&] { return runs >= 1; }, 5000));
    Spin(20);
    EXPECT_EQ(runs, 1);
    // A wake-up after the handler has run is a new batch.
    auto wake = waker.WakeFunction();
    std::thread([&] { wake(); }).join();
    ASSERT_TRUE(SpinUntil([&] { return runs == 2; }, 5000));
    EXPECT_TRUE(onGuiThread);
}

TEST(MainThreadPump, WorkFromAnotherThreadRunsOnTheGuiThreadUntilShutdown) {
    TQueuedMainThread queue;
    TMainThreadPump pump(queue);
    const std::thread::id gui = std::this_thread::get_id();

    std::atomic<bool> ranHere{false};
    auto first = std::async(std::launch::async, [&] {
        return queue.Synchronize([&] { ranHere = std::this_thread::get_id() == gui; }, {});
    });
    ASSERT_TRUE(
        SpinUntil([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(ranHere);

    // After shutdown nobody can wait for this thread any more.
    queue.Shutdown();
    bool ran = false;
    auto second = std::async(std::launch::async, [&] { return queue.Synchronize([&] { ran = true; }, {}); });
    EXPECT_FALSE(second.get());
    Spin(20);
    EXPECT_FALSE(ran);
}

} // namespace
