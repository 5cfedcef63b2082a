#include "protocol/poll_waiter.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(PollWaiter, OnAVirtualClockEveryPauseMovesTimeOnWhateverWasNotified) {
    TVirtualClock clock(1000);
    TPollWaiter waiter(clock, false);
    waiter.Notify();
    waiter.Wait(5);
    waiter.Wait(5);
    EXPECT_EQ(clock.GetTickCount(), 1010u);
}

TEST(PollWaiter, NotificationEndsThePauseEvenWhenItCameFirst) {
    TVirtualClock clock(1000);
    TPollWaiter waiter(clock, true);
    // Bytes that came while the run was busy: the next pause must not sit them out.
    // (Were it lost, the pause would last the full ten minutes.)
    waiter.Notify();
    waiter.Wait(600000);

    std::jthread notifier([&] { waiter.Notify(); });
    waiter.Wait(600000);
    EXPECT_EQ(clock.GetTickCount(), 1000u);
}

} // namespace
