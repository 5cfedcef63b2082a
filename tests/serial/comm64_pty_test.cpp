// The serial link over a real pseudo-terminal: the component opens the slave by
// path, the test plays the device on the master.

#include "serial/comm64.h"
#include "serial/data_module.h"
#include "serial/posix_serial_platform.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

namespace {

using Lines = std::vector<std::string>;

// Collects every line the log hub sends, under a mutex, because lines can arrive on the event
// thread while the test thread reads them; All returns a copy, so later lines never change a list
// already taken.
class TLines final : public ILogSink {
public:
    void OnLogLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    Lines All() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Mutable so that the const All can still lock it.
    mutable std::mutex m_mutex;
    Lines m_lines;
};

// Each test gets a fresh pty pair, a platform and a queued main thread; deliveries posted to the
// queued main thread are run by the tests that expect them, through PumpUntil.
class PtyLink : public ::testing::Test {
protected:
    TPtyPair pty;
    TPosixSerialPlatform platform;
    TQueuedMainThread mainThread;

    // A fatal assertion in SetUp keeps the test body from running, so a failed pty creation is
    // never reported as a fault of the component.
    void SetUp() override { ASSERT_TRUE(pty.Ok()); }
};

// The bytes include newline, carriage return and the XON/XOFF characters; Write must report all
// ten as moved, and the master must read back exactly the same ten.
TEST_F(PtyLink, WrittenBytesArriveAtTheFarEnd) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    ASSERT_TRUE(comm.Open());
    const std::string bytes = BytesOf({0xEE, 0xEE, 0x00, 0x02, 0x00, 0xFF, 0x0A, 0x0D, 0x11, 0x13});
    EXPECT_EQ(comm.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    // Raw: no newline translation, no flow-control characters taken out.
    EXPECT_EQ(pty.ReadFar(bytes.size()), bytes);
}

TEST_F(PtyLink, DeviceNameWithoutTheDevDirectoryOpens) {
    TComm64 comm(platform, mainThread);
    // Dropping the first five characters removes "/dev/", so Open has to find a bare name under
    // /dev on its own.
    comm.DeviceName = pty.Path().substr(5); // "pts/N"
    EXPECT_TRUE(comm.Open());
}

TEST_F(PtyLink, ReadTakesTheWaitingBytesAndEndsWhenTheLineFallsQuiet) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    ASSERT_TRUE(comm.Open());
    // The four bytes are waiting before Read starts, so Read returns 4 although 16 were asked for,
    // instead of waiting for the other twelve.
    ASSERT_TRUE(pty.WriteFar("abcd"));
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(comm.Read(buffer, 16), 4); // after the 250 ms interval time-out
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
}

// The line settings are seen by the far end: master and slave share one termios.
struct TRateCase {
    // The component's rate value, paired with the termios speed constant that the line must report
    // for it.
    TBaudRate rate;
    speed_t speed;
};

// Adds a parameter to the pty fixture, so each rate runs on its own fresh pty.
class PtyRates : public PtyLink, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(PtyRates, EachRateReachesTheLine) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    ASSERT_TRUE(comm.Open());
    // The rate is changed after Open, so the component must apply it to the line that is already
    // open, not just store it.
    comm.SetBaudRate(GetParam().rate);
    const termios line = pty.FarLine();
    EXPECT_EQ(cfgetospeed(&line), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&line), GetParam().speed);
}

// Fourteen rates, from 110 to 921600 baud, each run as a separate test.
INSTANTIATE_TEST_SUITE_P(All, PtyRates,
                         ::testing::Values(TRateCase{cbr110, B110}, TRateCase{cbr300, B300},
                                           TRateCase{cbr1200, B1200}, TRateCase{cbr2400, B2400},
                                           TRateCase{cbr4800, B4800}, TRateCase{cbr9600, B9600},
                                           TRateCase{cbr19200, B19200}, TRateCase{cbr38400, B38400},
                                           TRateCase{cbr57600, B57600}, TRateCase{cbr115200, B115200},
                                           TRateCase{cbr230400, B230400}, TRateCase{cbr460800, B460800},
                                           TRateCase{cbr500000, B500000}, TRateCase{cbr921600, B921600}));

TEST_F(PtyLink, OpenMakesTheLineRawAndAppliesTheStoredSettings) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    // These settings are made before Open, so they can only reach the line through the
    // configuration that Open performs.
    comm.SetBaudRate(cbr500000);
    comm.SetStopbits(sb2_0);
    ASSERT_TRUE(comm.Open());
    const termios line = pty.FarLine();
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B500000));
    // Two stop bits, 8 data bits, modem lines ignored and no hardware flow control; the lines that
    // follow check there is no canonical mode, echo, signals, software flow control, CR
    // translation or output processing.
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(PtyLink, SettingsThePtyRefusesLeaveTheLineAsItWas) {
    // A pty keeps 8 data bits and no parity whatever it is told; the component
    // stores the value, the line keeps the driver's setting and the port stays open.
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    ASSERT_TRUE(comm.Open());
    // The baud rate is changed successfully first, so the later speed check shows that the refused
    // parity and data-bit changes left it in place.
    comm.SetBaudRate(cbr57600);
    comm.SetParity(paEven);
    comm.SetDatabits(da7);
    // Two data-bit changes in a row: the stored value is the last one, da4, while the line stays
    // at CS8.
    comm.SetDatabits(da4);
    EXPECT_EQ(comm.Parity(), paEven);
    EXPECT_EQ(comm.Databits(), da4);
    EXPECT_TRUE(comm.IsOpen());
    const termios line = pty.FarLine();
    EXPECT_EQ(line.c_cflag & PARENB, 0u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B57600)); // the refusals undid nothing else
}

// Picks which main-thread implementation carries the deliveries in PtyReceive.
enum class TMainKind { Queued, Direct };

// Not built on PtyLink: the test makes its own pty and both main threads, so the parameter can
// choose between them.
class PtyReceive : public ::testing::TestWithParam<TMainKind> {};

TEST_P(PtyReceive, FarEndBytesReachTheReceiveBufferWithTheirLogLines) {
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    TPosixSerialPlatform platform;
    TQueuedMainThread queued;
    TDirectMainThread direct;
    // The cast gives both branches of the conditional the same type, IMainThread&.
    IMainThread& mainThread = GetParam() == TMainKind::Queued ? static_cast<IMainThread&>(queued) : direct;
    TLogHub hub;
    TLines lines;
    hub.AttachSink(&lines);
    {
        TDataMod dataMod(platform, mainThread, hub);
        dataMod.Comm.DeviceName = pty.Path();
        ASSERT_TRUE(dataMod.Comm.Open());
        // With the queued main thread, deliveries happen only while the queue is pumped, so run
        // pumps it; with the direct one the test just waits for the condition.
        auto run = [&](const std::function<bool()>& done) {
            return GetParam() == TMainKind::Queued ? PumpUntil(queued, done) : WaitUntil(done);
        };

        const std::string answer = BytesOf({0xEE, 0xEE, 0x00, 0x03, 0x01, 0x00, 0x55});
        ASSERT_TRUE(pty.WriteFar(answer));
        // Waits until all seven bytes are in the receive buffer; they may have come in one
        // delivery or in several.
        ASSERT_TRUE(run([&] { return dataMod.RxBuf.GetRxBuf().size() == answer.size(); }));
        EXPECT_EQ(dataMod.RxBuf.GetRxBuf(), answer);
        // However the bytes were split into deliveries, the RX lines carry them all.
        std::string logged;
        for (const auto& line : lines.All()) {
            // rfind at position 0 is a starts-with test: every line must begin with "RX:", and the
            // hex after the prefix is joined so the byte text can be compared whatever the split.
            ASSERT_EQ(line.rfind("RX:", 0), 0u);
            logged += line.substr(3);
        }
        // Each byte is logged as two uppercase hex digits followed by a space.
        EXPECT_EQ(logged, "EE EE 00 03 01 00 55 ");

        dataMod.SendData(BytesOf({0xEE, 0xEE, 0x00, 0x02, 0x07, 0x07}));
        EXPECT_EQ(pty.ReadFar(6), BytesOf({0xEE, 0xEE, 0x00, 0x02, 0x07, 0x07}));
        // The TX line has a space after the prefix, unlike the RX lines above.
        EXPECT_EQ(lines.All().back(), "TX: EE EE 00 02 07 07 ");
    }
    hub.DetachSink();
}

// The name generator gives the two cases readable names instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(MainThreads, PtyReceive, ::testing::Values(TMainKind::Queued, TMainKind::Direct),
                         [](const auto& testInfo) {
                             return testInfo.param == TMainKind::Queued ? "Queued" : "Direct";
                         });

// The handler never reads, so the three bytes stay in the driver; they must be announced once, and
// announced again only when new bytes arrive, then with the total waiting, 3 + 2 = 5.
TEST_F(PtyLink, UnreadBytesAreAnnouncedOnceNotOverAndOver) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    std::vector<int> counts;
    comm.OnRxCharSignal = [&](TComm64&, int count) { counts.push_back(count); }; // never reads
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(pty.WriteFar("abc"));
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return !counts.empty(); }));
    // A level-triggered wait would deliver again at once, and again; give it room to.
    PumpUntil(
        mainThread, [] { return false; }, std::chrono::milliseconds(100));
    // The 100 ms pump with a condition that is never true only gives extra deliveries time to
    // happen; the list must still hold the single 3.
    EXPECT_EQ(counts, (std::vector<int>{3}));

    ASSERT_TRUE(pty.WriteFar("de"));
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return counts.size() == 2; }));
    EXPECT_EQ(counts.back(), 5);
}

// Each delivery takes one byte, so bytes remain after it; the component must announce the rest
// again, counting down from 3 until a delivery announces 1.
TEST_F(PtyLink, BytesLeftAfterAReadAreAnnouncedAgain) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    std::vector<int> counts;
    comm.OnRxCharSignal = [&](TComm64& sender, int count) {
        counts.push_back(count);
        std::uint8_t byte = 0;
        sender.Read(&byte, 1); // takes one byte per delivery
    };
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(pty.WriteFar("xyz"));
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return !counts.empty() && counts.back() == 1; }));
    EXPECT_EQ(counts.front(), 3);
}

// The cable is pulled: the far end goes away while the port is open.
TEST_F(PtyLink, AHangUpIsNoticedOnceAndThePortClosesAfterFailedSends) {
    // Wraps the real platform so the test can see how many event waits have been started.
    TCountingPlatform counting(platform);
    TLogHub hub;
    TLines lines;
    hub.AttachSink(&lines);
    {
        TDataMod dataMod(counting, mainThread, hub);
        dataMod.Comm.DeviceName = pty.Path();
        std::vector<int> errors;
        dataMod.Comm.OnErrorSignal = [&](TComm64&, int e) { errors.push_back(e); };
        ASSERT_TRUE(dataMod.Comm.Open());
        // Waits until the event thread is in its first wait before the hang-up, so that wait is
        // the one that sees it.
        ASSERT_TRUE(WaitUntil([&] { return counting.Waits() == 1; }));

        // Closing the master hangs up the slave; the component must report exactly one CE_IOE and
        // must not start a second wait.
        pty.CloseMaster();
        ASSERT_TRUE(PumpUntil(mainThread, [&] { return !errors.empty(); }));
        // Room for a busy loop to show itself; there must be no second wait.
        PumpUntil(
            mainThread, [] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(errors, (std::vector<int>{static_cast<int>(comm::CE_IOE)}));
        EXPECT_EQ(counting.Waits(), 1);
        // The error alone leaves the port open; only failed sends close it.
        EXPECT_TRUE(dataMod.Comm.IsOpen());

        std::uint8_t buffer[4];
        // A read on the hung-up line returns 0 or -1, never data.
        EXPECT_LT(dataMod.Comm.Read(buffer, 4), 1);
        const ByteString frame = BytesOf({0xEE, 0xEE, 0x00, 0x02, 0x09, 0x09});
        // The loop stops as soon as the port closes; it must close within three sends.
        for (int i = 0; i < 3 && dataMod.Comm.IsOpen(); ++i) {
            dataMod.SendData(frame);
        }
        EXPECT_FALSE(dataMod.Comm.IsOpen());
        // Once the port is closed, Write fails with -1.
        EXPECT_EQ(dataMod.Comm.Write(AsBytes(frame).data(), 6), -1);
    }
    hub.DetachSink();
    EXPECT_EQ(lines.All().size(), 3u); // the TX lines of the failed sends
}

TEST_F(PtyLink, AWriteToAFarEndThatNeverReadsEnds) {
    TPosixSerialPlatform impatient(TPosixSerialOptions{100, 100, 10});
    TComm64 comm(impatient, mainThread);
    comm.DeviceName = pty.Path();
    comm.SetBaudRate(cbr921600); // the stall time grows with slower rates
    ASSERT_TRUE(comm.Open());
    // 256 KiB is more than the pty can hold while nobody reads the master, so Write must give up
    // and return a partial count instead of blocking for good.
    const std::vector<std::uint8_t> block(256 * 1024, 0x5A);
    const int written = comm.Write(block.data(), static_cast<int>(block.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(block.size()));
}

// Two components on one path: the second Open is refused as Busy until the first one closes.
TEST_F(PtyLink, ASecondOpeningOfTheSamePortIsRefusedAsBusy) {
    TComm64 first(platform, mainThread);
    TComm64 second(platform, mainThread);
    first.DeviceName = pty.Path();
    second.DeviceName = pty.Path();
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(second.LastOpenError(), TOpenError::Busy);
    first.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(PtyLink, APortLockedElsewhereIsBusy) {
    // A separate descriptor outside the component takes an exclusive non-blocking flock; Open must
    // see that lock and report Busy, and closing the descriptor releases it.
    const int other = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastOpenError(), TOpenError::Busy);
    ::close(other);
    EXPECT_TRUE(comm.Open());
}

TEST_F(PtyLink, AnotherProcessCannotOpenAnOpenPort) {
    // The platform is used directly, and the port is held open for the whole test.
    const TOpenResult held = platform.OpenPort(pty.Path());
    ASSERT_NE(held.Handle, InvalidPortHandle);
    const pid_t child = ::fork();
    // The child opens the port with its own platform; exit status 0 means it got InvalidPortHandle
    // with Busy. _exit leaves the child without running gtest's exit handlers or destructors.
    if (child == 0) {
        TPosixSerialPlatform own;
        const TOpenResult result = own.OpenPort(pty.Path());
        ::_exit(result.Handle == InvalidPortHandle && result.Error == TOpenError::Busy ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The port is closed only after the child has been reaped.
    platform.ClosePort(held.Handle);
}

TEST_F(PtyLink, NamesThatAreNoSerialPortGiveTheirReason) {
    // A regular file in the test temp directory, which exists but is not a terminal.
    const std::string regular = ::testing::TempDir() + "kesto_not_a_port";
    {
        std::FILE* file = std::fopen(regular.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    // Each case pairs a name with the reason Open must give; bare names are looked up under /dev,
    // as for "null".
    const std::pair<std::string, TOpenError> cases[] = {
        {"/dev/kesto_no_such_tty", TOpenError::NotFound},
        {"kesto_no_such_tty", TOpenError::NotFound},
        {"/dev/null", TOpenError::NotASerialPort},
        {"null", TOpenError::NotASerialPort}, // found as /dev/null
        {regular, TOpenError::NotASerialPort},
    };
    // A fresh component for each case, so LastOpenError comes only from this Open.
    for (const auto& [name, reason] : cases) {
        TComm64 comm(platform, mainThread);
        comm.DeviceName = name;
        EXPECT_FALSE(comm.Open()) << name;
        EXPECT_EQ(comm.LastOpenError(), reason) << name;
    }
    std::remove(regular.c_str());
}

TEST_F(PtyLink, HundredsOfOpeningsLeakNoDescriptorOrThread) {
    TLogHub hub;
    TDataMod dataMod(platform, mainThread, hub);
    dataMod.Comm.DeviceName = pty.Path();
    // One opening first: a sanitizer's runtime starts its own helper thread with the
    // first thread the program makes, and that is not ours to count.
    ASSERT_TRUE(dataMod.Comm.Open());
    dataMod.Comm.Close();
    const int fds = OpenFdCount();
    const int threads = ThreadCount();
    // 300 openings; every third one (i = 0, 3, …, 297, so 100 openings) carries a byte and a
    // delivery before closing.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(dataMod.Comm.Open()) << i;
        if (i % 3 == 0) {
            // Some openings carry traffic and a delivery before they end.
            ASSERT_TRUE(pty.WriteFar("k"));
            ASSERT_TRUE(PumpUntil(mainThread, [&] { return !dataMod.RxBuf.GetRxBuf().empty(); }));
            // Emptying the buffer lets the next traffic opening wait for its own byte.
            dataMod.RxBuf.ClearRxBuf();
        }
        dataMod.Comm.Close();
    }
    // Counts taken after the warm-up opening must be unchanged after all 300 cycles.
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(PtyLink, OpeningsThatCloseThemselvesInsideADeliveryLeakNothing) {
    TComm64 comm(platform, mainThread);
    comm.DeviceName = pty.Path();
    std::atomic<int> deliveries{0};
    comm.OnRxCharSignal = [&](TComm64& sender, int count) {
        // The buffer has at least one element even when the count is 0.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(count, 1)));
        sender.Read(buffer.data(), count);
        // The handler closes the port from inside its own delivery; the loop checks that this
        // leaves the port closed and the counts unchanged.
        sender.Close();
        ++deliveries;
    };
    // One opening first, for the sanitizers' own helper thread (see above).
    ASSERT_TRUE(comm.Open());
    ASSERT_TRUE(pty.WriteFar("z"));
    ASSERT_TRUE(PumpUntil(mainThread, [&] { return deliveries.load() == 1; }));
    comm.Close();
    // Reset after the warm-up, so the loop's i equals the number of deliveries expected.
    deliveries = 0;
    const int fds = OpenFdCount();
    const int threads = ThreadCount();
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(comm.Open());
        ASSERT_TRUE(pty.WriteFar("z"));
        ASSERT_TRUE(PumpUntil(mainThread, [&] { return deliveries.load() == i; }));
        EXPECT_FALSE(comm.IsOpen());
    }
    comm.Close(); // nothing open: only joins the thread the last opening left behind
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(ThreadCount(), threads);
}

} // namespace
