// Output that cannot be written never ends a command: it is noted once and said at
// the end. And the end of a command says what the device holds.

#include "cli/device_state_text.h"
#include "cli/exit_codes.h"
#include "cli/fd_output.h"
#include "cli/interrupt.h"
#include "cli/log_sink.h"
#include "cli/report.h"
#include "cli_test_support.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

// SIGPIPE ignored for the test's lifetime, as kestoflash-cli's main() does.
class IgnoredSigpipe {
public:
    // Saves the previous action in m_old so the destructor can restore it. With SIGPIPE ignored, a
    // write to a closed pipe fails with EPIPE instead of ending the process.
    IgnoredSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_old);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_old, nullptr); }

private:
    struct sigaction m_old {};
};

TEST(FdOutput, AReaderThatWentAwayIsNotedOnceAndTheRestDropped) {
    IgnoredSigpipe ignored;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    TFdOutputBuffer buffer(fds[1], "standard output");
    std::ostream out(&buffer);
    out << "first line\n" << std::flush;
    char got[32] = {};
    // 11 bytes are "first line" plus its newline, which shows the flush reached the pipe.
    ASSERT_EQ(::read(fds[0], got, sizeof got), 11);
    EXPECT_EQ(buffer.Problem(), "");
    ::close(fds[0]); // head -n 1 has seen enough
    // After the reader is closed, every flush fails. Problem() still holds one message, not one
    // per failed write.
    for (int i = 0; i < 10000; ++i) {
        out << "line " << i << '\n';
    }
    out << std::flush;
    EXPECT_TRUE(out.good()); // the command's own writes never see the loss
    // The message is the output's name, a colon and the system text for EPIPE.
    EXPECT_EQ(buffer.Problem(), "standard output: Broken pipe");
    ::close(fds[1]);
}

TEST(FdOutput, ALogFileOnAFullDiskLosesLinesButNotTheRun) {
    TCliLogSink sink;
    std::string why;
    // On Linux, /dev/full opens for writing but fails each write with ENOSPC.
    ASSERT_TRUE(sink.OpenFile("/dev/full", why)) << why;
    for (int i = 0; i < 2000; ++i) {
        sink.OnLogLine("TX: EE EE 00 01 05 FA");
    }
    sink.Flush();
    // Logging went on without error although no line reached the file; the loss shows only here.
    EXPECT_EQ(sink.WriteProblem(), "log file '/dev/full': No space left on device");
}

// A console whose streams failed, as TStdConsole reports them.
class TLossyConsole final : public TConsole {
public:
    std::ostream& Out() override { return m_out; }
    std::ostream& Err() override { return m_err; }
    bool OutIsTerminal() const override { return false; }
    bool InIsTerminal() const override { return false; }
    int TerminalWidth() const override { return 80; }
    std::optional<std::string> ReadLine(const TInterrupt&) override { return std::nullopt; }
    // Always reports one lost stream, so Finish has a console problem to add after the reporter's
    // own.
    std::vector<std::string> OutputProblems() const override { return {"standard output: Broken pipe"}; }
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST(FdOutput, LostOutputIsSaidAtTheEndAndInTheResultWithoutChangingTheCode) {
    TLossyConsole console;
    TReporter reporter(console, true, "program");
    reporter.AddOutputProblem("log file 'x.log': No space left on device");
    reporter.AddResultField("device_state", "programmed");
    // Lost output does not change the exit code: Done still gives 0.
    EXPECT_EQ(reporter.Finish(TExitCode::Done, "Programming done: 8 records written."), 0);
    // Problems added to the reporter come first, then those the console reports, one line each on
    // standard error.
    EXPECT_EQ(console.m_err.str(), "kestoflash-cli: output lost: log file 'x.log': No space left on device\n"
                                   "kestoflash-cli: output lost: standard output: Broken pipe\n");
    const auto events = JsonLines(console.m_out.str());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["exit_code"], 0);
    EXPECT_EQ(events[0]["device_state"], "programmed");
    // The single result event carries both messages in output_errors, next to the device state.
    EXPECT_EQ(events[0]["output_errors"].size(), 2u);
}

TEST(DeviceStateText, EachStateHasItsWordAndSentence) {
    EXPECT_EQ(DeviceStateWord(TDeviceHolds::Untouched), "untouched");
    EXPECT_EQ(DeviceStateWord(TDeviceHolds::NoCompleteProgram), "no_complete_program");
    EXPECT_EQ(DeviceStateWord(TDeviceHolds::Programmed), "programmed");
    EXPECT_EQ(DeviceStateSentence(TDeviceHolds::Untouched), "the device was not changed");
    EXPECT_EQ(DeviceStateSentence(TDeviceHolds::NoCompleteProgram),
              "the device now holds no complete program; run `kestoflash-cli program` again to restore it");
    // Programmed has no sentence, so nothing extra is said after success.
    EXPECT_EQ(DeviceStateSentence(TDeviceHolds::Programmed), "");
}

TEST(Interrupt, TheFirstSignalDecidesTheExitCode) {
    // SIGHUP, SIGINT and SIGTERM give 128 plus the signal number. A signal of 0 gives the same
    // code as SIGINT.
    const std::pair<int, int> codes[] = {{SIGHUP, 129}, {SIGINT, 130}, {SIGTERM, 143}, {0, 130}};
    for (const auto& [signal, code] : codes) {
        EXPECT_EQ(ExitValue(ExitCodeForSignal(signal)), code) << signal;
    }
    TInterrupt interrupt;
    interrupt.Request(SIGTERM);
    // A later SIGINT does not replace the SIGTERM that came first.
    interrupt.Request(SIGINT);
    EXPECT_TRUE(interrupt.Requested());
    EXPECT_EQ(interrupt.Signal(), SIGTERM);
    EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
}

} // namespace
