// The serial port component against the scripted platform: which calls it makes,
// in which order, with which values, and what it does with their results.

#include "fake_serial_platform.h"
#include "serial/comm64.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

using Calls = std::vector<std::string>;

// Fixture shared by the call tests. Because members are built in declaration order, comm is
// constructed after the fake platform and main thread and destroyed before them, so its destructor
// can still reach both.
class Comm64Calls : public ::testing::Test {
protected:
    TFakeSerialPlatform fake;
    TQueuedMainThread mainThread;
    TComm64 comm{fake, mainThread};

    // Opens "COM2" (found as /dev/COM2) and waits until the event thread waits.
    void OpenPort() {
        ASSERT_TRUE(comm.Open());
        // Waiting for the first WaitCommEvent means the open sequence has finished, so the
        // recorded call list is complete before a test compares it.
        ASSERT_TRUE(fake.WaitForWaits(1));
    }
};

// Construction only sets stored defaults. The last check shows that the fake has recorded no
// platform call at all.
TEST_F(Comm64Calls, ConstructorSetsTheDefaultsAndTouchesNoPort) {
    EXPECT_EQ(comm.DeviceName.Get(), "COM2");
    EXPECT_EQ(comm.BaudRate(), cbr2400);
    EXPECT_EQ(comm.Parity(), paNone);
    EXPECT_EQ(comm.Stopbits(), sb1_0);
    EXPECT_EQ(comm.Databits(), da8);
    EXPECT_EQ(comm.MonitorEvents.Get(), TC32EventType::All());
    EXPECT_EQ(comm.ReadBufferSize.Get(), 1024);
    EXPECT_EQ(comm.WriteBufferSize.Get(), 1024);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.FailCount(), 0);
    EXPECT_EQ(comm.LastOpenError(), TOpenError::None);
    EXPECT_FALSE(comm.OnRxCharSignal);
    EXPECT_TRUE(fake.Calls().empty());
}

// The plain name "COM2" is tried first and fails, then the /dev/ path succeeds. After that come
// the buffer sizes from the two properties, the timeouts, four GetCommState/SetCommState pairs
// with the same values, the stop handle, the mask and the first wait.
TEST_F(Comm64Calls, OpenTriesTheNameThenTheDevicePathAndConfiguresInOrder) {
    comm.SetBaudRate(cbr115200); // closed: stored only
    comm.ReadBufferSize = 4096;
    comm.WriteBufferSize = 512;
    EXPECT_TRUE(fake.Calls().empty());

    OpenPort();
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.LastOpenError(), TOpenError::None);
    // The SetCommState fields read baud, data bits, parity code and stop code, as the writer cases
    // below show. Here 115200 is the stored rate, 8 is da8, 0 is paNone and 0 is sb1_0. Mask
    // 0x01FF is the default All().
    EXPECT_EQ(fake.Calls(), (Calls{
                                "OpenPort COM2",
                                "OpenPort /dev/COM2",
                                "SetupComm 4096 512",
                                "GetCommTimeouts",
                                "SetCommTimeouts 250 0 0 0 0",
                                "GetCommState",
                                "SetCommState 115200 8 0 0",
                                "GetCommState",
                                "SetCommState 115200 8 0 0",
                                "GetCommState",
                                "SetCommState 115200 8 0 0",
                                "GetCommState",
                                "SetCommState 115200 8 0 0",
                                "CreateStopHandle",
                                "SetCommMask 0x01FF",
                                "WaitCommEvent",
                            }));
}

// A name that already carries the /dev/ prefix is tried once only, with no second attempt.
TEST_F(Comm64Calls, FullPathOpensAtTheFirstTry) {
    comm.DeviceName = std::string("/dev/COM2");
    OpenPort();
    EXPECT_EQ(fake.Calls().front(), "OpenPort /dev/COM2");
    EXPECT_EQ(fake.CountOf("OpenPort"), 1);
}

// Parameters are the reason the fake gives for the plain name, the reason for the /dev/ path, and
// the reason the component must report.
class Comm64OpenFailure
    : public Comm64Calls,
      public ::testing::WithParamInterface<std::tuple<TOpenError, TOpenError, TOpenError>> {};

// In every case a reason other than NotFound wins over NotFound, whichever attempt produced it.
// For example, Busy then NotFound reports Busy, and NotFound then PermissionDenied reports
// PermissionDenied.
TEST_P(Comm64OpenFailure, ReportsTheReasonThatHelpsTheUser) {
    const auto [plainName, devicePath, reported] = GetParam();
    // Emptying ExistingPorts makes both attempts fail. FailReasons then chooses the reason
    // returned for each exact name.
    fake.ExistingPorts.clear();
    fake.FailReasons = {{"ttyX", plainName}, {"/dev/ttyX", devicePath}};
    comm.DeviceName = std::string("ttyX");

    EXPECT_FALSE(comm.Open());
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.LastOpenError(), reported);
    EXPECT_EQ(fake.Calls(), (Calls{"OpenPort ttyX", "OpenPort /dev/ttyX"}));

    comm.Close(); // nothing to close
    // Close on a port that never opened makes no platform call, so the count stays at the two
    // OpenPort attempts.
    EXPECT_EQ(fake.CallCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Comm64OpenFailure,
    ::testing::Values(
        std::make_tuple(TOpenError::NotFound, TOpenError::NotFound, TOpenError::NotFound),
        std::make_tuple(TOpenError::NotFound, TOpenError::PermissionDenied, TOpenError::PermissionDenied),
        std::make_tuple(TOpenError::NotFound, TOpenError::Busy, TOpenError::Busy),
        std::make_tuple(TOpenError::Busy, TOpenError::NotFound, TOpenError::Busy),
        std::make_tuple(TOpenError::NotASerialPort, TOpenError::NotFound, TOpenError::NotASerialPort)));

// A failed Open leaves NotFound behind, and the next successful Open resets it to None.
TEST_F(Comm64Calls, SuccessfulOpenClearsTheLastReason) {
    comm.DeviceName = std::string("nothing");
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastOpenError(), TOpenError::NotFound);
    comm.DeviceName = std::string("COM2");
    OpenPort();
    EXPECT_EQ(comm.LastOpenError(), TOpenError::None);
}

class Comm64Mask : public Comm64Calls,
                   public ::testing::WithParamInterface<std::pair<TC32EventType, std::string>> {};

// The mask passed to SetCommMask is the component's translation of each event, not Bits(). For
// example, evRxChar is 0x0002 in Bits() but 0x0001 in the mask, and {evBreak, evRing} becomes
// 0x0140. An empty set is still sent, as 0x0000.
TEST_P(Comm64Mask, MonitoredEventsBecomeThePlatformMask) {
    comm.MonitorEvents = GetParam().first;
    OpenPort();
    EXPECT_EQ(fake.CountOf("SetCommMask " + GetParam().second), 1);
}

INSTANTIATE_TEST_SUITE_P(Sets, Comm64Mask,
                         ::testing::Values(std::make_pair(TC32EventType::All(), "0x01FF"),
                                           std::make_pair(TC32EventType{evRxChar}, "0x0001"),
                                           std::make_pair(TC32EventType{evBreak, evRing}, "0x0140"),
                                           std::make_pair(TC32EventType{evCTS, evDSR, evRlsd}, "0x0038"),
                                           std::make_pair(TC32EventType{evError, evRxFlag, evTxEmpty},
                                                          "0x0086"),
                                           std::make_pair(TC32EventType{}, "0x0000")));

// Bits() puts each event at its ordinal. evBreak is ordinal 0 (0x0001) and evTxEmpty is ordinal 8
// (0x0100), so the nine events give 0x01FF. 0x0042 means evRxChar is ordinal 1 and evCTS is
// ordinal 6.
TEST(Comm64EventSet, StoresOneBitPerOrdinal) {
    EXPECT_EQ(TC32EventType::All().Bits(), 0x01FF);
    EXPECT_EQ((TC32EventType{evBreak}).Bits(), 0x0001);
    EXPECT_EQ((TC32EventType{evTxEmpty}).Bits(), 0x0100);
    EXPECT_EQ((TC32EventType{evRxChar, evCTS}).Bits(), 0x0042);
    EXPECT_TRUE((TC32EventType{evRxChar}).Contains(evRxChar));
    EXPECT_FALSE((TC32EventType{evRxChar}).Contains(evRxFlag));
}

// One writer, its value, and the device control block expected afterwards when the
// driver held 1234 baud, 7 data bits, even parity and two stop bits: exactly one
// field changes.
struct TWriterCase {
    // Used as the test-name suffix by the instantiation below, so each case needs a distinct name.
    std::string name;
    std::function<void(TComm64&)> write;
    // Expected SetCommState arguments: baud, data bits, parity code, stop code.
    std::string dcb;
};

class Comm64Writers : public Comm64Calls, public ::testing::WithParamInterface<TWriterCase> {};

// Each writer runs twice. On the closed port it only stores the value. On the open port it reads
// the driver state and writes it back with one field changed.
TEST_P(Comm64Writers, ChangeOneFieldOfTheDriversSettings) {
    GetParam().write(comm); // closed: stored, nothing applied
    EXPECT_TRUE(fake.Calls().empty());

    OpenPort();
    // The driver state is changed behind the component after opening. The expected arguments keep
    // 1234/7/2/2 rather than the component's stored 2400/8/none/1, which shows the writer starts
    // from the state it reads back. For example, SetParity(paOdd) gives "1234 7 1 2".
    fake.SetDriverDcb({1234, 7, comm::EVENPARITY, comm::TWOSTOPBITS});
    // CallsFrom(before) keeps only the calls that the second write makes.
    const std::size_t before = fake.CallCount();
    GetParam().write(comm);
    EXPECT_EQ(fake.CallsFrom(before), (Calls{"GetCommState", "SetCommState " + GetParam().dcb}));
}

std::vector<TWriterCase> WriterCases() {
    // Indexed by TBaudRate ordinal, so it must list one rate per enumerator from 0 up to cbr921600
    // in enum order. Case i expects rates[i] with the driver's other fields, for example "2400 7 2
    // 2".
    const std::uint32_t rates[] = {110,   300,   1200,   2400,   4800,   9600,   19200,
                                   38400, 57600, 115200, 230400, 460800, 500000, 921600};
    std::vector<TWriterCase> cases;
    for (int i = 0; i <= cbr921600; ++i) {
        const auto rate = static_cast<TBaudRate>(i);
        cases.push_back({"Baud" + std::to_string(rates[i]), [rate](TComm64& c) { c.SetBaudRate(rate); },
                         std::to_string(rates[i]) + " 7 2 2"});
    }
    // Parity codes 0 to 4 are what SetCommState receives for each TParity value.
    const std::pair<TParity, int> parities[] = {
        {paNone, 0}, {paOdd, 1}, {paEven, 2}, {paMark, 3}, {paSpace, 4}};
    for (const auto& [parity, code] : parities) {
        cases.push_back({"Parity" + std::to_string(code), [p = parity](TComm64& c) { c.SetParity(p); },
                         "1234 7 " + std::to_string(code) + " 2"});
    }
    const std::pair<TStopbits, int> stops[] = {{sb1_0, 0}, {sb1_5, 1}, {sb2_0, 2}};
    for (const auto& [stop, code] : stops) {
        cases.push_back({"Stop" + std::to_string(code), [s = stop](TComm64& c) { c.SetStopbits(s); },
                         "1234 7 2 " + std::to_string(code)});
    }
    // The expression 4 + bits turns the ordinal into a bit count, which relies on da4 being
    // ordinal 0. da8 then gives 8.
    for (int bits = da4; bits <= da8; ++bits) {
        const auto value = static_cast<TDatabits>(bits);
        cases.push_back({"Data" + std::to_string(4 + bits), [value](TComm64& c) { c.SetDatabits(value); },
                         "1234 " + std::to_string(4 + bits) + " 2 2"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(All, Comm64Writers, ::testing::ValuesIn(WriterCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The Data4 writer case shows that 4 data bits are sent to the driver. Here the fake driver keeps
// its 8. The component still reports da4 as its stored value and does not close the port.
TEST_F(Comm64Calls, RefusedDataBitsAreStoredAndTheDriverKeepsItsSetting) {
    OpenPort();
    comm.SetDatabits(da4);
    EXPECT_EQ(comm.Databits(), da4);
    EXPECT_EQ(fake.DriverDcb().ByteSize, 8);
    EXPECT_TRUE(comm.IsOpen());
}

// Two zero-byte reads raise FailCount to 2 first. This shows that the later refused calls leave it
// untouched.
TEST_F(Comm64Calls, CountsBelowOneFailWithoutTouchingThePort) {
    OpenPort();
    fake.ScriptReads({0, 0});
    std::uint8_t buffer[4] = {};
    comm.Read(buffer, 4);
    comm.Read(buffer, 4);
    ASSERT_EQ(comm.FailCount(), 2);
    const std::size_t before = fake.CallCount();

    // Non-positive counts are refused before any platform call. Read returns -1 and Write returns
    // -2, whereas on a closed port Write returns -1.
    EXPECT_EQ(comm.Read(buffer, 0), -1);
    EXPECT_EQ(comm.Read(buffer, -3), -1);
    EXPECT_EQ(comm.Write(buffer, 0), -2);
    EXPECT_EQ(comm.Write(buffer, -1), -2);
    EXPECT_EQ(fake.CallCount(), before);
    EXPECT_EQ(comm.FailCount(), 2);
    EXPECT_TRUE(comm.IsOpen());
}

// A sequence of transfers with what the platform moves, and whether the port is
// still open after each one.
struct TFailureStep {
    // Chooses Write when true and Read otherwise.
    bool write;
    // What the fake's transfer reports: 0 for nothing moved, -1 for a failure, or a byte count.
    std::ptrdiff_t moved;
    int result;
    int failCount;
    bool open;
};

class Comm64FailCount
    : public Comm64Calls,
      public ::testing::WithParamInterface<std::pair<std::string, std::vector<TFailureStep>>> {};

// The steps are split into separate read and write scripts in their original order, and each
// script is consumed by its own kind of call. Both 0 and -1 raise the shared FailCount, any
// positive count resets it, and the fourth unsuccessful transfer in a row closes the port.
TEST_P(Comm64FailCount, FourthTransferInARowWithoutABytesClosesThePort) {
    OpenPort();
    std::vector<std::ptrdiff_t> reads;
    std::vector<std::ptrdiff_t> writes;
    for (const auto& step : GetParam().second) {
        (step.write ? writes : reads).push_back(step.moved);
    }
    fake.ScriptReads(reads);
    fake.ScriptWrites(writes);
    std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int index = 0;
    for (const auto& step : GetParam().second) {
        SCOPED_TRACE("step " + std::to_string(index++));
        // Every call asks for 8 bytes, so a step moving 1 byte shows that a partial transfer still
        // counts as success.
        const int result = step.write ? comm.Write(buffer, 8) : comm.Read(buffer, 8);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(comm.FailCount(), step.failCount);
        EXPECT_EQ(comm.IsOpen(), step.open);
    }
}

// In the last sequence, the count climbs 1, 2, 3 and the one-byte write resets it to 0. It then
// climbs 1, 2 and the 8-byte read resets it again, so the port never reaches four and stays open.
INSTANTIATE_TEST_SUITE_P(Sequences, Comm64FailCount,
                         ::testing::Values(std::make_pair(std::string("ReadsOnly"),
                                                          std::vector<TFailureStep>{{false, 0, 0, 1, true},
                                                                                    {false, -1, -1, 2, true},
                                                                                    {false, 0, 0, 3, true},
                                                                                    {false, 0, 0, 4, false}}),
                                           std::make_pair(std::string("ReadsAndWritesShareTheCount"),
                                                          std::vector<TFailureStep>{{true, 0, 0, 1, true},
                                                                                    {false, -1, -1, 2, true},
                                                                                    {true, -1, -1, 3, true},
                                                                                    {false, 0, 0, 4, false}}),
                                           std::make_pair(std::string("OneByteInBetweenResets"),
                                                          std::vector<TFailureStep>{{false, 0, 0, 1, true},
                                                                                    {true, -1, -1, 2, true},
                                                                                    {false, 0, 0, 3, true},
                                                                                    {true, 1, 1, 0, true},
                                                                                    {false, 0, 0, 1, true},
                                                                                    {false, 0, 0, 2, true},
                                                                                    {false, 8, 8, 0, true}})),
                         [](const auto& testInfo) { return testInfo.param.first; });

// After Close, both transfers return -1 without reaching the platform.
TEST_F(Comm64Calls, TransfersOnAClosedPortFailAtOnce) {
    OpenPort();
    comm.Close();
    const std::size_t before = fake.CallCount();
    std::uint8_t buffer[2] = {};
    EXPECT_EQ(comm.Read(buffer, 2), -1);
    EXPECT_EQ(comm.Write(buffer, 2), -1);
    EXPECT_EQ(fake.CallCount(), before);
}

// The stop signal precedes the purge and ClosePort, so the event thread is told to stop before its
// handle is closed. The second Close adds nothing, which keeps the slice at four calls.
TEST_F(Comm64Calls, CloseStopsTheThreadBeforeTheHandleGoes) {
    OpenPort();
    const std::size_t before = fake.CallCount();
    comm.Close();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(fake.CallsFrom(before),
              (Calls{"SignalStop", "PurgeComm 0x000A", "ClosePort 10", "CloseStopHandle"}));
    comm.Close();
    EXPECT_EQ(fake.CallsFrom(before).size(), 4u);
}

// The new DeviceName takes effect only on the next Open. That Open first runs the full close
// sequence, resets FailCount to 0 and leaves exactly one port handle and one stop handle.
// WaitForWaits counts waits across both openings, hence 2.
TEST_F(Comm64Calls, OpenOnAnOpenPortClosesItFirstAndStartsAfresh) {
    fake.ExistingPorts.insert("/dev/COM3");
    OpenPort();
    fake.ScriptReads({0, 0});
    std::uint8_t buffer[2] = {};
    comm.Read(buffer, 2);
    comm.Read(buffer, 2);
    ASSERT_EQ(comm.FailCount(), 2);

    comm.DeviceName = std::string("COM3"); // no effect while open
    EXPECT_TRUE(comm.IsOpen());
    const std::size_t before = fake.CallCount();
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(fake.WaitForWaits(2));
    const Calls calls = fake.CallsFrom(before);
    // Only the first six calls are compared, and the size assertion keeps the slice within the
    // list.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 6),
              (Calls{"SignalStop", "PurgeComm 0x000A", "ClosePort 10", "CloseStopHandle", "OpenPort COM3",
                     "OpenPort /dev/COM3"}));
    EXPECT_EQ(comm.FailCount(), 0);
    EXPECT_EQ(fake.OpenHandles(), 1);
    EXPECT_EQ(fake.OpenStopHandles(), 1);
}

// The fixture's own comm is never opened here, so every handle and ClosePort counted belongs to
// the inner component. Its destructor must release both the port handle and the stop handle.
TEST_F(Comm64Calls, DestroyingAnOpenComponentClosesThePort) {
    {
        TComm64 other(fake, mainThread);
        ASSERT_TRUE(other.Open());
        ASSERT_TRUE(fake.WaitForWaits(1));
        EXPECT_EQ(fake.OpenHandles(), 1);
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(fake.OpenStopHandles(), 0);
    EXPECT_EQ(fake.CountOf("ClosePort"), 1);
}

// With no WaitForWaits between Open and Close, Close can run before the event thread has reached
// its first wait. All 200 cycles must still close the port and leak no handle.
TEST_F(Comm64Calls, ManyQuickOpenAndCloseCyclesLeaveNothingBehind) {
    // The wizard's port test: Close right after Open, before the thread has waited.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(comm.Open());
        comm.Close();
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_EQ(fake.OpenStopHandles(), 0);
    EXPECT_EQ(fake.CountOf("ClosePort"), 200);
}

// Each fake transfer takes 200 µs, which widens the window for overlap. A maximum of one
// concurrent transfer shows that reads and writes are serialized against each other, not only
// among themselves. No transfer fails, so FailCount stays 0.
TEST_F(Comm64Calls, ReadsAndWritesFromTwoThreadsDoNotOverlap) {
    OpenPort();
    fake.TransferDelayUs = 200;
    fake.QueueInput(std::string(200, 'x'));
    std::thread writer([&] {
        const std::uint8_t byte = 0x55;
        for (int i = 0; i < 100; ++i) {
            comm.Write(&byte, 1);
        }
    });
    std::uint8_t byte = 0;
    for (int i = 0; i < 100; ++i) {
        comm.Read(&byte, 1);
    }
    writer.join();
    EXPECT_EQ(fake.MaxConcurrentTransfers(), 1);
    EXPECT_EQ(fake.Written(), std::string(100, '\x55'));
    EXPECT_EQ(fake.Input(), std::string(100, 'x'));
    EXPECT_EQ(comm.FailCount(), 0);
}

// DescribeOpenError gives an empty text for None and names the port for every other reason. The
// permission text mentions the dialout group, and Busy is worded differently from NotFound.
TEST(OpenErrorText, NamesThePortAndWhatToDo) {
    EXPECT_EQ(DescribeOpenError(TOpenError::None, "/dev/ttyUSB0"), "");
    const TOpenError reasons[] = {TOpenError::NotFound, TOpenError::PermissionDenied, TOpenError::Busy,
                                  TOpenError::NotASerialPort, TOpenError::Other};
    for (TOpenError reason : reasons) {
        EXPECT_NE(DescribeOpenError(reason, "/dev/ttyUSB0").find("/dev/ttyUSB0"), std::string::npos);
    }
    EXPECT_NE(DescribeOpenError(TOpenError::PermissionDenied, "x").find("dialout"), std::string::npos);
    EXPECT_NE(DescribeOpenError(TOpenError::Busy, "x"), DescribeOpenError(TOpenError::NotFound, "x"));
}

} // namespace
