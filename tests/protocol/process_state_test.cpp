/*
 * Tests TStanProcesu on a TVirtualClock: SetState with its validity rule and change listener, and
 * CheckTimer(interval, limit), which returns tvSend, tvWait or tvExpired. The verdict comes from
 * the time since the last send and the time since the state was entered. Both bounds are strict: a
 * gap equal to the interval still waits, and a time equal to the limit is not yet expired. Only a
 * real state change or RestartTimer restarts the timer, and elapsed times hold across the 32-bit
 * counter wrap.
 */
#include "protocol/process_state.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct ProcessStateTest : ::testing::Test {
    TVirtualClock clock{1'000'000};
    TStanProcesu state{clock};
};

TEST_F(ProcessStateTest, StartsIdleAndIgnoresValuesAboveTheLast) {
    EXPECT_EQ(state.GetState(), psIdle);
    state.SetState(psEnterBoot);
    clock.Advance(700);
    ASSERT_EQ(state.CheckTimer(100, 1000), tvSend);
    // Values above the last state are dropped and the state stays psEnterBoot.
    for (int bad : {25, 255}) {
        state.SetState(static_cast<std::uint8_t>(bad));
        EXPECT_EQ(state.GetState(), psEnterBoot);
    }
    // The timer was not restarted either: the limit still counts from the entry.
    clock.Advance(301);
    // 700 + 301 = 1001 ms since entry, past the 1000 ms limit.
    EXPECT_EQ(state.CheckTimer(100, 1000), tvExpired);
}

TEST_F(ProcessStateTest, SameStateAgainKeepsTheTimerRunning) {
    state.SetState(psGetMac);
    clock.Advance(3000);
    state.SetState(psGetMac);
    // 3000 + 2001 = 5001 ms from the first entry exceeds 5000, because the repeated SetState
    // restarted nothing.
    clock.Advance(2001);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvExpired);
}

TEST_F(ProcessStateTest, VerdictsFollowIntervalAndLimitStrictly) {
    state.SetState(psGetMac);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvSend);
    clock.Advance(500);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvWait);
    clock.Advance(500); // exactly 1000 ms after the send
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvWait);
    clock.Advance(1);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvSend);
    clock.Advance(3999); // exactly 5000 ms after the entry
    // The last send was at 1001 ms, so at 5000 ms only 3999 ms have passed since then: a send, not
    // yet expiry.
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvSend);
    clock.Advance(1);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvExpired);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvExpired);
}

TEST_F(ProcessStateTest, RestartTimerGivesAnImmediateSendAndAFullLimit) {
    state.SetState(psWriteRecords);
    EXPECT_EQ(state.CheckTimer(1000, 10000), tvSend);
    clock.Advance(9000);
    state.RestartTimer();
    EXPECT_EQ(state.CheckTimer(1000, 10000), tvSend);
    clock.Advance(9000);
    EXPECT_NE(state.CheckTimer(1000, 10000), tvExpired);
}

TEST(ProcessStateWrap, VerdictsAreTheSameAcrossTheCounterWrap) {
    // The second start wraps the counter between the checks at 2400 and 3000 ms, yet the verdicts
    // must match: sends at 0, 1200, 2400, 3600 and 4800 ms, expiry from 5400 ms.
    for (std::uint32_t start : {std::uint32_t{1'000'000}, std::uint32_t{0xFFFFFFFFu - 2500}}) {
        TVirtualClock clock(start);
        TStanProcesu state(clock);
        state.SetState(psGetSerial);
        std::vector<TTimerVerdict> verdicts;
        for (int step = 0; step < 12; ++step) {
            verdicts.push_back(state.CheckTimer(1000, 5000));
            clock.Advance(600);
        }
        const std::vector<TTimerVerdict> expected = {tvSend, tvWait, tvSend, tvWait,    tvSend,    tvWait,
                                                     tvSend, tvWait, tvSend, tvExpired, tvExpired, tvExpired};
        EXPECT_EQ(verdicts, expected) << "start " << start;
    }
}

TEST(ProcessStateEarlyBoot, FirstSendWaitsUntilTheCounterPassesTheInterval) {
    TVirtualClock clock(200);
    TStanProcesu state(clock);
    state.SetState(psGetMac);
    // At tick 200 the 1000 ms interval has not passed since tick zero, so a fresh state gives no
    // send yet.
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvWait);
    clock.Set(1001);
    EXPECT_EQ(state.CheckTimer(1000, 5000), tvSend);
}

TEST(ProcessStateThreads, ListenerSeesEveryChangeFromEitherThread) {
    TVirtualClock clock;
    TStanProcesu state(clock);
    std::atomic<int> changes{0};
    state.SetChangeListener([&](std::uint8_t) { changes.fetch_add(1); });
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            // Alternates 6 and 7, so each of the 1000 calls is a change and the last one leaves 7,
            // psGetProgramInfo.
            state.SetState(static_cast<std::uint8_t>(6 + i % 2));
            (void)state.CheckTimer(1, 5);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        (void)state.GetState();
    }
    worker.join();
    EXPECT_EQ(changes.load(), 1000);
    EXPECT_EQ(state.GetState(), psGetProgramInfo);
}

} // namespace
