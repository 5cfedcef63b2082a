// The receive path and the traffic log of the data module, over the scripted port.

#include "fake_serial_platform.h"
#include "serial/data_module.h"
#include "test_support.h"
#include "tests/common/reference_dump.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17, …; since 7 is odd the bytes repeat only every 256, so
// a misplaced piece shows up in a comparison.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// Remembers, with each log line, how many writes the port had seen by then.
class TWriteAwareSink final : public ILogSink {
public:
    // Holds a reference, so the fake must outlive the sink; the fixture declares the fake before
    // the sink.
    explicit TWriteAwareSink(TFakeSerialPlatform& fake) : m_fake(fake) {}
    void OnLogLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        // The number of writes the fake has recorded when each line arrives, so a test can see
        // whether a TX line came after its write.
        m_writesSeen.push_back(m_fake.CountOf("Write"));
    }
    Lines All() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<int> WritesSeen() const {
        std::lock_guard lock(m_mutex);
        return m_writesSeen;
    }

private:
    TFakeSerialPlatform& m_fake;
    mutable std::mutex m_mutex;
    Lines m_lines;
    std::vector<int> m_writesSeen;
};

// Member order matters: fake, mainThread, hub and sink are built before dataMod, which uses them,
// and destroyed after it.
class DataModule : public ::testing::Test {
protected:
    TFakeSerialPlatform fake;
    TQueuedMainThread mainThread;
    TLogHub hub;
    TWriteAwareSink sink{fake};
    TDataMod dataMod{fake, mainThread, hub};

    void SetUp() override { hub.AttachSink(&sink); }
    void TearDown() override { hub.DetachSink(); }
    // Returns once the event thread is in its first wait, so tests start with the port fully
    // opened; a failed ASSERT here only leaves this helper.
    void OpenPort() {
        ASSERT_TRUE(dataMod.Comm.Open());
        ASSERT_TRUE(fake.WaitForWaits(1));
    }
};

// Only the defaults are checked: nothing is opened, so the fake must have recorded no call at all.
TEST_F(DataModule, CommStartsWithTheDeviceLinkSettings) {
    TComm64& comm = dataMod.Comm;
    EXPECT_EQ(comm.DeviceName.Get(), "COM2");
    EXPECT_EQ(comm.BaudRate(), cbr115200);
    EXPECT_EQ(comm.Parity(), paNone);
    EXPECT_EQ(comm.Stopbits(), sb1_0);
    EXPECT_EQ(comm.Databits(), da8);
    EXPECT_EQ(comm.MonitorEvents.Get(), TC32EventType::All());
    EXPECT_EQ(comm.ReadBufferSize.Get(), 1024);
    EXPECT_EQ(comm.WriteBufferSize.Get(), 1024);
    EXPECT_TRUE(comm.OnRxCharSignal);
    EXPECT_FALSE(comm.OnBreakSignal || comm.OnCTSSignal || comm.OnDSRSignal || comm.OnErrorSignal ||
                 comm.OnRingSignal || comm.OnRLSDSignal || comm.OnRxFlagSignal || comm.OnTxEmptySignal);
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(dataMod.RxBuf.GetRxBuf().empty());
}

struct TReceiveCase {
    std::string name;
    std::string input; // bytes waiting in the driver
    int count;         // what the delivery announces
    Lines lines;       // log lines expected
    std::string rxBuf; // receive buffer afterwards
};

class DataModuleReceive : public DataModule, public ::testing::WithParamInterface<TReceiveCase> {};

TEST_P(DataModuleReceive, LogsAndKeepsWhatADeliveryBrings) {
    OpenPort();
    const auto& c = GetParam();
    fake.QueueInput(c.input);
    // The handler is called directly on the test thread, with the count the case announces,
    // instead of through an event.
    dataMod.CommRxCharSignal(dataMod.Comm, c.count);
    EXPECT_EQ(sink.All(), c.lines);
    EXPECT_EQ(dataMod.RxBuf.GetRxBuf(), c.rxBuf);
    EXPECT_EQ(dataMod.Comm.FailCount(), 0);
    // Every read the handler made must fit in its scratch buffer, including the reads for inputs
    // larger than it.
    for (std::size_t size : fake.ReadSizes()) {
        EXPECT_LE(size, static_cast<std::size_t>(TDataMod::ScratchSize));
    }
}

std::vector<TReceiveCase> ReceiveCases() {
    const std::string frame = BytesOf({0xEE, 0xEE, 0x00, 0x02});
    const std::string zeros = BytesOf({0x00, 0x41, 0x00});
    // 1500 and 40000 pattern bytes: more than the 1024 kept, and the second also more than the
    // scratch buffer; the number in the drop line is the announced count less 1024 (1500 − 1024 =
    // 476).
    const std::string big = Pattern(1500);
    const std::string huge = Pattern(40000);
    return {
        {"NothingAnnounced", "", 0, {}, ""},
        {"Frame", frame, 4, {"RX:EE EE 00 02 "}, frame},
        {"ZeroBytesAreKept", zeros, 3, {"RX:00 41 00 "}, zeros},
        {"FewerBytesThanAnnounced", frame, 10, {"RX:EE EE 00 02 "}, frame},
        {"ExactlyTheKeptMaximum",
         big.substr(0, 1000),
         1000,
         {"RX:" + ReferenceDump(big.substr(0, 1000))},
         big.substr(0, 1000)},
        // 1024 bytes are kept and logged; appending them overflows the buffer.
        {"Overlong", big, 1500, {" CAT ! 476", "RX:" + ReferenceDump(big.substr(0, 1024))}, ""},
        // More than the scratch buffer: read in pieces, reported as one drop.
        {"BeyondTheScratchBuffer", huge, 40000, {" CAT ! 38976", "RX:" + ReferenceDump(huge.substr(0, 1024))}, ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, DataModuleReceive, ::testing::ValuesIn(ReceiveCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(DataModule, ABigDeliveryTakesEveryAnnouncedByte) {
    OpenPort();
    // Exactly the 70000 announced bytes must be read, leaving "tail" in the driver; the drop line
    // reports 70000 − 1024 = 68976.
    fake.QueueInput(Pattern(70000) + "tail");
    dataMod.CommRxCharSignal(dataMod.Comm, 70000);
    EXPECT_EQ(fake.Input(), "tail");
    EXPECT_EQ(sink.All().front(), " CAT ! 68976");
}

TEST_F(DataModule, AFailedReadLogsNothing) {
    OpenPort();
    // The first read fails with -1 and the second returns 0; both count as failures (FailCount 2),
    // and neither logs anything nor touches the "ab" already buffered.
    fake.ScriptReads({-1, 0});
    dataMod.RxBuf.AppendRx(reinterpret_cast<const std::uint8_t*>("ab"), 2);
    dataMod.CommRxCharSignal(dataMod.Comm, 5);
    dataMod.CommRxCharSignal(dataMod.Comm, 5);
    EXPECT_TRUE(sink.All().empty());
    EXPECT_EQ(dataMod.RxBuf.GetRxBuf(), "ab");
    EXPECT_EQ(dataMod.Comm.FailCount(), 2);
}

TEST_F(DataModule, BytesComeThroughTheEventThreadAndWakeTheListener) {
    std::vector<std::string> seenByListener;
    // The listener runs after the bytes are appended, so it sees "hi" in the buffer.
    dataMod.SetRxListener([&] { seenByListener.push_back(dataMod.RxBuf.GetRxBuf()); });
    OpenPort();
    fake.QueueInput("hi");
    fake.PushEvent(comm::EV_RXCHAR);
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return !seenByListener.empty(); }));
    EXPECT_EQ(seenByListener, (std::vector<std::string>{"hi"}));
    EXPECT_EQ(sink.All(), (Lines{"RX:68 69 "}));

    // An empty listener stops the calls: the bytes still reach RxBuf, but the listener count stays
    // at 1.
    dataMod.SetRxListener({});
    fake.QueueInput("!");
    fake.PushEvent(comm::EV_RXCHAR);
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return dataMod.RxBuf.GetRxBuf() == "hi!"; }));
    EXPECT_EQ(seenByListener.size(), 1u);
}

// Deliveries kept on the event thread need no main thread at all: nothing here
// drains the queue, yet the bytes reach RxBuf and the listener, on the event
// thread, with the "RX:" line logged before the listener hears of them.
TEST(DataModuleOnEventThread, BytesReachRxBufWithoutTheMainThread) {
    TFakeSerialPlatform fake;
    TQueuedMainThread mainThread; // never drained
    TLogHub hub;
    TLogRecorder log;
    hub.AttachSink(&log);
    {
        // Deliveries run on the event thread, so the queued main thread is never needed.
        TDataMod dataMod(fake, mainThread, hub, TRxDelivery::EventThread);
        std::mutex mutex;
        std::vector<std::string> seen;
        std::vector<std::size_t> linesLoggedBefore;
        bool onMainThread = false;
        dataMod.SetRxListener([&] {
            std::lock_guard lock(mutex);
            seen.push_back(dataMod.RxBuf.GetRxBuf());
            linesLoggedBefore.push_back(log.Lines().size());
            onMainThread = onMainThread || mainThread.IsMainThread();
        });
        ASSERT_TRUE(dataMod.Comm.Open());
        ASSERT_TRUE(fake.WaitForWaits(1));
        fake.QueueInput("hi");
        fake.PushEvent(comm::EV_RXCHAR);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return !seen.empty();
        }));
        dataMod.Comm.Close();
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{"hi"}));
        // Exactly one line, the RX line, was logged before the listener ran.
        EXPECT_EQ(linesLoggedBefore, (std::vector<std::size_t>{1}));
        EXPECT_FALSE(onMainThread);
    }
    hub.DetachSink();
    EXPECT_EQ(log.Lines(), (Lines{"RX:68 69 "}));
}

TEST_F(DataModule, SendDataLogsAfterTheWrite) {
    OpenPort();
    dataMod.SendData(BytesOf({0xEE, 0xEE, 0x00, 0x02}));
    EXPECT_EQ(fake.Written(), BytesOf({0xEE, 0xEE, 0x00, 0x02}));
    EXPECT_EQ(sink.All(), (Lines{"TX: EE EE 00 02 "}));
    // One write had been recorded when the TX line arrived, so the log follows the write.
    EXPECT_EQ(sink.WritesSeen(), (std::vector<int>{1}));
}

TEST_F(DataModule, EmptySendDataSendsAndLogsNothing) {
    OpenPort();
    dataMod.SendData(ByteString());
    EXPECT_EQ(fake.CountOf("Write"), 0);
    EXPECT_TRUE(sink.All().empty());
}

TEST_F(DataModule, FailedSendsAreLoggedAndTheFourthClosesThePort) {
    OpenPort();
    // Every write fails; after the fourth failure the port must be closed.
    fake.ScriptWrites({-1, -1, -1, -1});
    const ByteString frame = BytesOf({0x01, 0x00});
    for (int i = 0; i < 4; ++i) {
        dataMod.SendData(frame);
    }
    EXPECT_EQ(sink.All(), Lines(4, "TX: 01 00 "));
    EXPECT_FALSE(dataMod.Comm.IsOpen());
    dataMod.SendData(frame); // fails at once on the closed port, still logged
    // The fifth send reaches no write, yet it still adds a fifth log line.
    EXPECT_EQ(fake.CountOf("Write"), 4);
    EXPECT_EQ(sink.All().size(), 5u);
}

} // namespace
