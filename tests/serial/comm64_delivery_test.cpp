// Event deliveries of the serial port component: the hand-over to the main thread,
// the handler order and arguments, and closing the port from every place a
// delivery can be at, without deadlock and without deliveries to a closed port.

#include "fake_serial_platform.h"
#include "serial/comm64.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <mutex>

namespace {

// Handlers that write down each call with its argument.
class THandlerLog {
public:
    void Attach(TComm64& comm) {
        comm.OnRxCharSignal = [this](TComm64&, int count) { Add("RxChar " + std::to_string(count)); };
        comm.OnRxFlagSignal = [this](TComm64&) { Add("RxFlag"); };
        comm.OnCTSSignal = [this](TComm64&, bool on) { Add("CTS " + std::to_string(on)); };
        comm.OnBreakSignal = [this](TComm64&) { Add("Break"); };
        comm.OnDSRSignal = [this](TComm64&, bool on) { Add("DSR " + std::to_string(on)); };
        comm.OnErrorSignal = [this](TComm64&, int errors) { Add("Error " + std::to_string(errors)); };
        comm.OnRingSignal = [this](TComm64&) { Add("Ring"); };
        comm.OnRLSDSignal = [this](TComm64&) { Add("RLSD"); };
        comm.OnTxEmptySignal = [this](TComm64&) { Add("TxEmpty"); };
    }
    void Add(const std::string& entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::size_t Size() const { return Entries().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class Comm64Delivery : public ::testing::Test {
protected:
    TFakeSerialPlatform fake;
    TQueuedMainThread mainThread;
    THandlerLog log;
    TComm64 comm{fake, mainThread};

    void OpenPort() {
        ASSERT_TRUE(comm.Open());
        ASSERT_TRUE(fake.WaitForWaits(1));
    }
    // Delivers one event and runs the main thread until the thread waits again.
    void Deliver(std::uint32_t events, int waitsAfter) {
        fake.PushEvent(events);
        ASSERT_TRUE(PumpUntil(mainThread, [&] { return fake.CountOf("WaitCommEvent") >= waitsAfter; }));
    }
};

TEST_F(Comm64Delivery, AllEventsCallTheHandlersInTheFixedOrderOnTheMainThread) {
    log.Attach(comm);
    bool onMainThread = true;
    comm.OnRingSignal = [&](TComm64&) {
        onMainThread = onMainThread && mainThread.IsMainThread();
        log.Add("Ring");
    };
    OpenPort();
    fake.QueueInput("abc");
    fake.SetErrors(comm::CE_FRAME | comm::CE_OVERRUN);
    fake.SetHold(comm::HOLD_DSR);
    fake.SetModemStatus(true, comm::MS_CTS_ON);
    const std::size_t before = fake.CallCount();

    Deliver(0x01FF, 2);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"RxChar 3", "RxFlag", "CTS 1", "Break", "DSR 0",
                                                       "Error 10", "Ring", "RLSD", "TxEmpty"}));
    EXPECT_TRUE(onMainThread);
    // The error state is read once, before the first handler.
    const auto calls = fake.CallsFrom(before);
    EXPECT_EQ(calls.front(), "ClearCommError");
    EXPECT_EQ(fake.CountOf("ClearCommError"), 1);
}

TEST_F(Comm64Delivery, OnlyTheBitsOfTheMaskAreDelivered) {
    log.Attach(comm);
    OpenPort();
    fake.SetModemStatus(true, 0);
    Deliver(comm::EV_TXEMPTY | comm::EV_CTS | comm::EV_RXCHAR, 2);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"RxChar 0", "CTS 0", "TxEmpty"}));
}

TEST_F(Comm64Delivery, ModemStatusIsReadOnlyForAnAssignedHandlerThatCanGetAnAnswer) {
    OpenPort();
    Deliver(comm::EV_CTS, 2); // no handler at all
    EXPECT_EQ(fake.CountOf("GetCommModemStatus"), 0);
    EXPECT_EQ(fake.CountOf("ClearCommError"), 1);

    log.Attach(comm);
    fake.SetModemStatus(false, comm::MS_CTS_ON); // a pty has no modem lines
    Deliver(comm::EV_CTS | comm::EV_BREAK, 3);
    EXPECT_EQ(fake.CountOf("GetCommModemStatus"), 1);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"Break"}));
}

TEST_F(Comm64Delivery, AHandlersExceptionEndsOnlyThatDelivery) {
    log.Attach(comm);
    comm.OnRxFlagSignal = [&](TComm64&) {
        log.Add("RxFlag");
        throw std::runtime_error("handler failed");
    };
    OpenPort();
    Deliver(comm::EV_RXCHAR | comm::EV_RXFLAG | comm::EV_RING, 2);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"RxChar 0", "RxFlag"}));
    Deliver(comm::EV_RING, 3);
    EXPECT_EQ(log.Entries().back(), "Ring");
    EXPECT_TRUE(comm.IsOpen());
}

TEST_F(Comm64Delivery, NoNewWaitStartsBeforeTheHandlersReturn) {
    OpenPort();
    int waitsDuringHandler = -1;
    comm.OnRxCharSignal = [&](TComm64&, int) { waitsDuringHandler = fake.CountOf("WaitCommEvent"); };
    Deliver(comm::EV_RXCHAR, 2);
    EXPECT_EQ(waitsDuringHandler, 1);
}

// A lost port (the far end hung up) stays "ready" for ever; it is delivered once
// and the thread then only waits for its stop.
TEST_F(Comm64Delivery, ALostPortIsDeliveredOnceAndThenLeftAlone) {
    log.Attach(comm);
    OpenPort();
    fake.SetErrors(comm::CE_IOE);
    fake.AlwaysLost(comm::EV_RXCHAR | comm::EV_ERR);
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return fake.CountOf("WaitStop") == 1; }));
    mainThread.ProcessPending();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"RxChar 0", "Error 1024"}));
    EXPECT_EQ(fake.CountOf("WaitCommEvent"), 1);
    comm.Close(); // the thread leaves its stop wait and is joined
    EXPECT_EQ(fake.OpenStopHandles(), 0);
}

// Close from each place, with the main thread queued (GUI, console) and run in place.
enum class TMainKind { Queued, Direct };

class Comm64CloseInDelivery : public ::testing::TestWithParam<TMainKind> {
protected:
    TFakeSerialPlatform fake;
    TQueuedMainThread queued;
    TDirectMainThread direct;
    IMainThread& mainThread() {
        return GetParam() == TMainKind::Queued ? static_cast<IMainThread&>(queued) : direct;
    }
    // Runs the queued main thread, or just waits while deliveries run in place.
    bool RunUntil(const std::function<bool()>& done) {
        return GetParam() == TMainKind::Queued ? PumpUntil(queued, done) : WaitUntil(done);
    }
};

TEST_P(Comm64CloseInDelivery, AHandlerClosesThePortWithoutDeadlockAndGetsNoMoreDeliveries) {
    std::atomic<int> deliveries{0};
    {
        TComm64 comm(fake, mainThread());
        comm.OnRxCharSignal = [&](TComm64& sender, int) {
            ++deliveries;
            sender.Close();
        };
        ASSERT_TRUE(comm.Open());
        ASSERT_TRUE(fake.WaitForWaits(1));
        fake.PushEvent(comm::EV_RXCHAR | comm::EV_RXFLAG);
        ASSERT_TRUE(RunUntil([&] { return !comm.IsOpen(); }));
        EXPECT_EQ(fake.OpenHandles(), 0);

        // The thread is gone: a further event is never waited for nor delivered.
        fake.PushEvent(comm::EV_RXCHAR);
        if (GetParam() == TMainKind::Queued) {
            queued.ProcessPending();
        }
        EXPECT_EQ(deliveries.load(), 1);
        EXPECT_EQ(fake.CountOf("WaitCommEvent"), 1);

        // The next opening works as a fresh one, joins the old thread, and waits for
        // the event the closed one never took.
        comm.OnRxCharSignal = [&](TComm64&, int) { ++deliveries; };
        ASSERT_TRUE(comm.Open());
        ASSERT_TRUE(fake.WaitForWaits(2));
        ASSERT_TRUE(RunUntil([&] { return deliveries.load() == 2; }));
        EXPECT_EQ(fake.OpenStopHandles(), 1);
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(fake.OpenStopHandles(), 0);
}

TEST_P(Comm64CloseInDelivery, FourthFailedReadInsideADeliveryClosesThePort) {
    TComm64 comm(fake, mainThread());
    comm.OnRxCharSignal = [&](TComm64& sender, int) {
        std::uint8_t buffer[4];
        sender.Read(buffer, 4);
    };
    ASSERT_TRUE(comm.Open());
    fake.ScriptReads({0, -1, 0, 0});
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(fake.WaitForWaits(i));
        fake.PushEvent(comm::EV_RXCHAR);
        ASSERT_TRUE(RunUntil([&] { return fake.CountOf("Read") == i; }));
    }
    ASSERT_TRUE(RunUntil([&] { return !comm.IsOpen(); }));
    EXPECT_EQ(fake.CountOf("ClosePort"), 1);
}

TEST_P(Comm64CloseInDelivery, CloseFromAnotherThreadWhileAHandlerReadsDoesNotDeadlock) {
    TComm64 comm(fake, mainThread());
    std::atomic<int> readResult{0};
    std::atomic<bool> inHandler{false};
    comm.OnRxCharSignal = [&](TComm64& sender, int) {
        inHandler = true;
        // Wait until the other thread's Close is under way (it then waits for this
        // delivery to end), then read from the port it is closing.
        WaitUntil([&] { return !sender.IsOpen(); });
        std::uint8_t buffer[4];
        readResult = sender.Read(buffer, 4);
    };
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(fake.WaitForWaits(1));
    fake.QueueInput("abcd");
    fake.PushEvent(comm::EV_RXCHAR);
    std::thread closer([&] {
        WaitUntil([&] { return inHandler.load(); });
        comm.Close();
    });
    ASSERT_TRUE(RunUntil([&] { return readResult.load() != 0; }));
    closer.join();
    EXPECT_EQ(readResult.load(), -1); // the port was closed under it: no transfer
    EXPECT_EQ(fake.CountOf("Read"), 0);
    EXPECT_EQ(fake.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(MainThreads, Comm64CloseInDelivery,
                         ::testing::Values(TMainKind::Queued, TMainKind::Direct), [](const auto& testInfo) {
                             return testInfo.param == TMainKind::Queued ? "Queued" : "Direct";
                         });

// The event thread waits for a main thread that is busy elsewhere (here: not
// pumping at all). Close must drop that delivery instead of waiting for it.
TEST_F(Comm64Delivery, CloseDropsADeliveryTheMainThreadHasNotStarted) {
    log.Attach(comm);
    std::atomic<bool> queuedWork{false};
    mainThread.SetWakeCallback([&] { queuedWork = true; });
    OpenPort();
    fake.PushEvent(comm::EV_RXCHAR);
    ASSERT_TRUE(WaitUntil([&] { return queuedWork.load(); }));

    std::thread closer([&] { comm.Close(); });
    closer.join();
    EXPECT_FALSE(comm.IsOpen());
    mainThread.ProcessPending();
    EXPECT_EQ(log.Size(), 0u);
}

TEST_F(Comm64Delivery, CloseOnTheMainThreadItselfDropsAWaitingDelivery) {
    log.Attach(comm);
    std::atomic<bool> queuedWork{false};
    mainThread.SetWakeCallback([&] { queuedWork = true; });
    OpenPort();
    fake.PushEvent(comm::EV_RXCHAR);
    ASSERT_TRUE(WaitUntil([&] { return queuedWork.load(); }));
    comm.Close(); // this is the main thread, not pumping: the join must not wait for it
    mainThread.ProcessPending();
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(fake.OpenStopHandles(), 0);
}

} // namespace
