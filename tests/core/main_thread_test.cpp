// The hand-over of work to the main thread: where it runs, when it is dropped, and
// that a stop request always frees a waiting thread.

#include "core/main_thread.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls the condition every millisecond and gives up after ten seconds, so a broken hand-over
// fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// From a non-owner thread, Synchronize queues the work. The owner runs it inside WaitAndProcess,
// whose return value counts the items run. Synchronize returns true only once the work has
// finished.
TEST(QueuedMainThread, WorkFromAnotherThreadRunsOnTheOwnerAndTheCallerWaitsForIt) {
    TQueuedMainThread mainThread;
    const auto owner = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawMain = false;
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread worker([&] {
        EXPECT_FALSE(mainThread.IsMainThread());
        result = mainThread.Synchronize(
            [&] {
                ranOn = std::this_thread::get_id();
                sawMain = mainThread.IsMainThread();
            },
            std::stop_token{});
        returned = true;
    });
    int ran = 0;
    // Keeps pumping in 5 ms slices until the worker has come back, so the queued item is run
    // however late it arrives.
    while (!returned.load()) {
        ran += mainThread.WaitAndProcess(5ms);
    }
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ranOn, owner);
    EXPECT_TRUE(sawMain);
}

TEST(QueuedMainThread, OnTheOwnerWorkRunsInPlace) {
    TQueuedMainThread mainThread;
    int runs = 0;
    // On the owner, Synchronize runs the work at once instead of queueing it, so no WaitAndProcess
    // is needed.
    EXPECT_TRUE(mainThread.Synchronize([&] { ++runs; }, std::stop_token{}));
    EXPECT_EQ(runs, 1);
}

TEST(QueuedMainThread, AStopBeforeTheWorkStartsDropsIt) {
    TQueuedMainThread mainThread;
    std::atomic<bool> queued{false};
    // The wake callback fires when work is queued, which tells the test the item is waiting and
    // has not yet run.
    mainThread.SetWakeCallback([&] { queued = true; });
    std::stop_source stop;
    std::atomic<bool> ran{false};
    auto result = std::async(std::launch::async,
                             [&] { return mainThread.Synchronize([&] { ran = true; }, stop.get_token()); });
    ASSERT_TRUE(WaitFor([&] { return queued.load(); }));
    // Stopping while the item is still queued makes Synchronize return false and removes the item,
    // so the later ProcessPending runs nothing.
    stop.request_stop();
    EXPECT_FALSE(result.get());
    EXPECT_EQ(mainThread.ProcessPending(), 0);
    EXPECT_FALSE(ran.load());
}

TEST(QueuedMainThread, AStopAfterTheWorkStartedWaitsForItsEnd) {
    TQueuedMainThread mainThread;
    std::stop_source stop;
    std::atomic<bool> finished{false};
    auto result = std::async(std::launch::async, [&] {
        return mainThread.Synchronize(
            [&] {
                stop.request_stop(); // the owner asks to stop while the work runs
                finished = true;
            },
            stop.get_token());
    });
    // ProcessPending is polled until it has run the item. The stop requested during the work does
    // not cut the caller's wait short, so Synchronize still reports true.
    ASSERT_TRUE(WaitFor([&] { return mainThread.ProcessPending() == 1; }));
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(finished.load());
}

// With a token that is already stopped, Synchronize returns false without queueing anything that a
// later ProcessPending could run.
TEST(QueuedMainThread, AnAlreadyStoppedCallerIsRefusedAtOnce) {
    TQueuedMainThread mainThread;
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    auto result = std::async(std::launch::async,
                             [&] { return mainThread.Synchronize([&] { ran = true; }, stop.get_token()); });
    EXPECT_FALSE(result.get());
    mainThread.ProcessPending();
    EXPECT_FALSE(ran);
}

TEST(QueuedMainThread, ShutdownReleasesWaitersAndRefusesNewWork) {
    TQueuedMainThread mainThread;
    std::atomic<bool> queued{false};
    mainThread.SetWakeCallback([&] { queued = true; });
    auto waiting =
        std::async(std::launch::async, [&] { return mainThread.Synchronize([] {}, std::stop_token{}); });
    ASSERT_TRUE(WaitFor([&] { return queued.load(); }));
    // Shutdown makes a caller that is waiting on queued work get false, and any later call is
    // refused with false as well.
    mainThread.Shutdown();
    EXPECT_FALSE(waiting.get());
    auto later =
        std::async(std::launch::async, [&] { return mainThread.Synchronize([] {}, std::stop_token{}); });
    EXPECT_FALSE(later.get());
}

TEST(QueuedMainThread, WorkThatThrowsStillReleasesItsCaller) {
    TQueuedMainThread mainThread;
    std::atomic<bool> queued{false};
    mainThread.SetWakeCallback([&] { queued = true; });
    auto result = std::async(std::launch::async, [&] {
        return mainThread.Synchronize([] { throw std::runtime_error("work failed"); }, std::stop_token{});
    });
    ASSERT_TRUE(WaitFor([&] { return queued.load(); }));
    // The exception thrown by the work leaves through ProcessPending on the owner. The waiting
    // caller is still released and gets true, because its work did run.
    EXPECT_THROW(mainThread.ProcessPending(), std::runtime_error);
    EXPECT_TRUE(result.get());
}

TEST(QueuedMainThread, WakeEndsAWaitWithoutWork) {
    TQueuedMainThread mainThread;
    std::thread waker([&] { mainThread.Wake(); });
    EXPECT_EQ(mainThread.WaitAndProcess(10s), 0); // returns on the wake, not after 10 s
    waker.join();
}

// TDirectMainThread has no owner thread: IsMainThread is false outside work and true inside it.
// Synchronize runs the work on the calling thread while keeping other callers out, so two threads
// of 200 calls each never overlap and all 400 runs are counted.
TEST(DirectMainThread, RunsTheWorkOnTheCallingThreadOneAtATime) {
    TDirectMainThread mainThread;
    EXPECT_FALSE(mainThread.IsMainThread());
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> ranWhereCalled{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            const auto caller = std::this_thread::get_id();
            mainThread.Synchronize(
                [&] {
                    const int now = ++inside;
                    // A plain read then store is enough here, because the test expects only one
                    // work item to be inside at any time.
                    mostInside = std::max(mostInside.load(), now);
                    if (std::this_thread::get_id() == caller && mainThread.IsMainThread()) {
                        ++ranWhereCalled;
                    }
                    --inside;
                },
                std::stop_token{});
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(mostInside.load(), 1);
    EXPECT_EQ(ranWhereCalled.load(), 400);
}

// A Synchronize issued from inside running work runs in place instead of waiting for a turn its
// own thread already holds. Waiting would never end, so depth reaches 2 only through the in-place
// run.
TEST(DirectMainThread, WorkHandedOverFromInsideWorkRunsInPlace) {
    TDirectMainThread mainThread;
    int depth = 0;
    EXPECT_TRUE(mainThread.Synchronize(
        [&] {
            ++depth;
            EXPECT_TRUE(mainThread.Synchronize([&] { ++depth; }, std::stop_token{}));
        },
        std::stop_token{}));
    EXPECT_EQ(depth, 2);
}

// A caller blocked behind another thread's running work is freed by its stop token. It returns
// false without running its work while the holder is still inside.
TEST(DirectMainThread, AStopFreesACallerWaitingForItsTurn) {
    TDirectMainThread mainThread;
    std::promise<void> release;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        mainThread.Synchronize(
            [&] {
                holding = true;
                release.get_future().wait();
            },
            std::stop_token{});
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));

    std::stop_source stop;
    bool ran = false;
    auto waiting = std::async(std::launch::async,
                              [&] { return mainThread.Synchronize([&] { ran = true; }, stop.get_token()); });
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout); // waits for its turn
    stop.request_stop();
    EXPECT_FALSE(waiting.get()); // freed while the other work still runs
    EXPECT_FALSE(ran);
    // Releasing the holder only after the checks lets its thread finish, so join returns.
    release.set_value();
    holder.join();
}

// A token already stopped is refused before the work runs, with no other caller involved.
TEST(DirectMainThread, AStoppedCallerIsRefused) {
    TDirectMainThread mainThread;
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    EXPECT_FALSE(mainThread.Synchronize([&] { ran = true; }, stop.get_token()));
    EXPECT_FALSE(ran);
}

} // namespace
