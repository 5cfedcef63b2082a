// The fault matrix's rows for a careless user and a hostile environment, through
// kestoflash-cli as a process of its own: its output closed under it (`| head`, a
// log reader that quits), the signals that end a session, a second tool that wants
// the same port. Each must end with the device untouched, fully programmed, or
// reported as left without a complete program, and the port released.
#include "cli/interrupt.h"
#include "rel_support.h"
#include "serial/posix_serial_platform.h"
#include "serial/uucp_lock.h"
#include "sim/sim_device.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef KESTO_CLI_BINARY
#error "KESTO_CLI_BINARY must name kestoflash-cli"
#endif

namespace {

using namespace std::chrono_literals;

constexpr auto kHangLimit = 120s;
const std::string kNoCompleteProgram =
    "the device now holds no complete program; run `kestoflash-cli program` again to restore it";

// Lock files go to a directory of the test, where every user may write, and the
// children inherit it through the environment.
class HostileCli : public ::testing::Test {
protected:
    TScratchDir dir{"cli_hostile"};
    TScratchDir locks{"locks"};

    void SetUp() override {
        std::filesystem::permissions(locks.Path(), std::filesystem::perms(01777));
        ::setenv("KESTOFLASH_LOCK_DIR", locks.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KESTOFLASH_LOCK_DIR"); }

    std::unique_ptr<TSimDevice> StartDevice(std::size_t records, std::uint32_t answerDelayMs,
                                            bool muteApplication = false) {
        TSimOptions options;
        options.ImagePath = dir.Write("fw.kfc", SmallImageBytes(records, 256));
        options.AnswerDelayMs = answerDelayMs;
        options.MuteApplication = muteApplication;
        auto sim = std::make_unique<TSimDevice>(options);
        EXPECT_TRUE(sim->Start()) << sim->LastError();
        return sim;
    }

    std::vector<std::string> Program(const TSimDevice& sim, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{KESTO_CLI_BINARY, "program",          "--port", sim.PortPath(),
                                      "--image",        dir.File("fw.kfc"), "--yes"};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    void ExpectPortReleased(const std::string& port) {
        EXPECT_FALSE(std::filesystem::exists(locks.File(TUucpLock::FileName(port)))) << "lock file left";
        const TPortAfterRun after = ExaminePortAfterRun(port);
        EXPECT_TRUE(after.OpensAgain) << after.Why;
        EXPECT_FALSE(after.ExclusiveFlagLeft);
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Reads from fd until `lines` line ends have come (or the limit passes).
void ReadLines(int fd, int lines, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int seen = 0;
    while (seen < lines && std::chrono::steady_clock::now() < end) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        seen += static_cast<int>(std::count(chunk, chunk + got, '\n'));
    }
}

TEST_F(HostileCli, StdoutClosedByHeadStillProgramsTheWholeDevice) {
    const auto sim = StartDevice(64, 2);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    TChild child(Program(*sim), fds[1], dir.File("head.err"));
    ::close(fds[1]);
    ASSERT_TRUE(child.Started());
    ReadLines(fds[0], 3, 30s); // | head -n 3
    ::close(fds[0]);
    const auto code = child.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    const std::string err = ReadText(dir.File("head.err"));
    ASSERT_TRUE(code.has_value()) << "hung";
    EXPECT_EQ(*code, 0) << err;
    EXPECT_TRUE(sim->FlashHoldsExpectedImage());
    EXPECT_EQ(err, "kestoflash-cli: output lost: standard output: Broken pipe\n");
    ExpectPortReleased(sim->PortPath());
}

TEST_F(HostileCli, ALogReaderThatQuitsCostsTheLogNotTheRun) {
    const auto sim = StartDevice(64, 2);
    const std::string fifo = dir.File("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TChild child(Program(*sim, {"--log", fifo}), dir.File("log.out"), dir.File("log.err"));
    ASSERT_TRUE(child.Started());
    ReadLines(reader, 5, 30s);
    ::close(reader);
    const auto code = child.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    const std::string err = ReadText(dir.File("log.err"));
    ASSERT_TRUE(code.has_value()) << "hung";
    EXPECT_EQ(*code, 0) << err;
    EXPECT_TRUE(sim->FlashHoldsExpectedImage());
    EXPECT_EQ(err, "kestoflash-cli: output lost: log file '" + fifo + "': Broken pipe\n");
    EXPECT_NE(ReadText(dir.File("log.out")).find("Programming done: 64 records written."), std::string::npos);
    ExpectPortReleased(sim->PortPath());
}

// SIGHUP (a closed terminal or ssh session), SIGTERM and SIGINT stop a run alike:
// one line saying which signal and what the device holds, the JSON result, the
// log complete to its last line, the port released, 128 + the signal's number.
TEST_F(HostileCli, SignalsStopTheRunCleanlyAndSayWhatTheDeviceHolds) {
    struct TCase {
        int Signal;
        int Code;
        bool DuringWriting; // else during the identification, before any erase
    };
    const TCase cases[] = {
        {SIGHUP, 129, true},
        {SIGTERM, 143, true},
        {SIGINT, 130, true},
        {SIGTERM, 143, false},
    };
    for (const TCase& c : cases) {
        const std::string name =
            SignalName(c.Signal) + (c.DuringWriting ? " while writing" : " before the erase");
        SCOPED_TRACE(name);
        const auto sim = StartDevice(64, c.DuringWriting ? 10 : 0, !c.DuringWriting);
        const std::string tag = std::to_string(c.Signal) + (c.DuringWriting ? "w" : "i");
        const std::string log = dir.File(tag + ".log");
        TChild child(Program(*sim, {"--json", "--log", log}), dir.File(tag + ".out"), dir.File(tag + ".err"));
        ASSERT_TRUE(child.Started());
        if (c.DuringWriting) {
            ASSERT_TRUE(WaitFor([&] { return sim->Stats().RecordsStored >= 2; }, 30s));
        } else {
            ASSERT_TRUE(WaitFor([&] { return sim->Stats().VersionRequests >= 2; }, 30s));
        }
        ::kill(child.Pid(), c.Signal);
        const auto code = child.Wait(30s);
        const std::string err = ReadText(dir.File(tag + ".err"));
        ASSERT_TRUE(code.has_value()) << "hung";
        EXPECT_EQ(*code, c.Code) << err;
        const std::string sentence = c.DuringWriting ? kNoCompleteProgram : "the device was not changed";
        EXPECT_EQ(err,
                  "kestoflash-cli: interrupted by " + SignalName(c.Signal) + "; the port is closed; " +
                      sentence +
                      "\nkestoflash-cli: what to do: nothing more was sent to the device; run the command "
                      "again when ready\n");
        const auto out = Lines(ReadText(dir.File(tag + ".out")));
        ASSERT_FALSE(out.empty());
        const auto result = nlohmann::json::parse(out.back(), nullptr, false);
        ASSERT_TRUE(result.is_object()) << out.back();
        EXPECT_EQ(result["event"], "result");
        EXPECT_EQ(result["exit_code"], c.Code);
        EXPECT_EQ(result["device_state"], c.DuringWriting ? "no_complete_program" : "untouched");
        const std::string logText = ReadText(log);
        ASSERT_FALSE(logText.empty());
        EXPECT_EQ(logText.back(), '\n') << "the log was cut mid-line";
        EXPECT_EQ(sim->Stats().Erases, c.DuringWriting ? 1u : 0u);
        EXPECT_FALSE(sim->FlashHoldsExpectedImage());
        ExpectPortReleased(sim->PortPath());
    }
}

// From the port check to the end of the programming run, through the gap between
// the identification and the programming (where the question is answered), every
// other attempt at the port is refused, and told who holds it.
TEST_F(HostileCli, ASecondToolIsRefusedForTheWholeCommand) {
    const auto sim = StartDevice(16, 5);
    const std::string port = sim->PortPath();
    const std::string out = dir.File("first.out");
    TChild first(Program(*sim), out, dir.File("first.err"));
    ASSERT_TRUE(first.Started());
    // The first line comes once the port check has opened the port.
    ASSERT_TRUE(WaitFor([&] { return ReadText(out).find("Identifying") != std::string::npos; }, 30s));

    // Another program of this kind, as fast as it can, until the first says it is done.
    TPosixSerialPlatform other;
    int attempts = 0;
    int refusedNamingTheHolder = 0;
    int taken = 0;
    while (ReadText(out).find("Programming done") == std::string::npos) {
        const TOpenResult tried = other.OpenPort(port);
        ++attempts;
        if (tried.Handle != InvalidPortHandle) {
            ++taken;
            other.ClosePort(tried.Handle);
        } else if (tried.Error == TOpenError::Busy && tried.Owner.Pid == first.Pid() &&
                   tried.Owner.Program == "kestoflash-cli") {
            ++refusedNamingTheHolder;
        }
        if (attempts > 200000) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // And a second kestoflash-cli, while the first is still at it.
    const auto code = first.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    ASSERT_TRUE(code.has_value()) << "hung";
    EXPECT_EQ(*code, 0) << ReadText(dir.File("first.err"));
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(refusedNamingTheHolder, attempts);
    EXPECT_GT(attempts, 20);
    EXPECT_TRUE(sim->FlashHoldsExpectedImage());
    ExpectPortReleased(port);
}

TEST_F(HostileCli, ASecondKestoflashIsToldWhoHoldsThePort) {
    const auto sim = StartDevice(64, 10);
    const std::string port = sim->PortPath();
    TChild first(Program(*sim), dir.File("first.out"), dir.File("first.err"));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return sim->Stats().RecordsStored >= 1; }, 30s));
    TChild second({KESTO_CLI_BINARY, "program", "--port", port, "--yes"}, dir.File("second.out"),
                  dir.File("second.err"));
    const auto secondCode = second.Wait(30s);
    const auto firstCode = first.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    ASSERT_TRUE(secondCode.has_value() && firstCode.has_value());
    EXPECT_EQ(*secondCode, 4);
    EXPECT_EQ(ReadText(dir.File("second.err")),
              "kestoflash-cli: cannot open port " + port + " (busy, held by process " +
                  std::to_string(first.Pid()) +
                  " (kestoflash-cli)); the device was not changed\n"
                  "kestoflash-cli: what to do: another program holds the port; close it and try again\n");
    EXPECT_EQ(*firstCode, 0) << ReadText(dir.File("first.err"));
    EXPECT_TRUE(sim->FlashHoldsExpectedImage());
    ExpectPortReleased(port);
}

} // namespace
