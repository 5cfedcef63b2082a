/*
 * Runs the CLI binary as a separate process against a simulated device, for behaviour that only
 * shows from outside: the exit code after a signal, where the confirmation question goes when
 * stdout is a file, the refusal without a terminal, and one-line usage errors. TSpawnedCli starts
 * the process with posix_spawn, with its stdin, stdout and stderr redirected by file actions. Each
 * test then drives the process with signals or pseudo-terminal input and reaps it through Wait.
 * The destructor kills and reaps any process that Wait did not collect, so a failed assertion does
 * not leave a child running.
 */
#include "cli_test_support.h"
#include "serial/posix_serial_platform.h"
#include "sim/sim_device.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The child gets this process's environment through the last argument of posix_spawn.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// kestoflash-cli as its own process: stdin from inFile (/dev/null: no terminal),
// stdout and stderr into files (or a terminal).
class TSpawnedCli {
public:
    TSpawnedCli(const std::vector<std::string>& words, const std::string& outFile, const std::string& errFile,
                const std::string& inFile = "/dev/null") {
        // argv[0] is the binary's path, which posix_spawn also uses as the file to run; the test's
        // words follow it.
        std::vector<std::string> args{KESTO_CLI_BINARY};
        args.insert(args.end(), words.begin(), words.end());
        // The pointers point into the strings in args, so args must outlive the posix_spawn call;
        // the list ends with the null pointer that argv requires.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions open files onto descriptors 0, 1 and 2 in the child only. Stdout and
        // stderr are truncated, so each run's files start empty; when both name the same terminal,
        // both streams go there.
        posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed spawn leaves m_spawned false, so the destructor sends no signal, and tests
        // assert Spawned() before going on.
        m_spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Killing and reaping here keeps a test that fails before Wait from leaving a running child or
    // a zombie behind.
    ~TSpawnedCli() {
        if (m_spawned && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    TSpawnedCli(const TSpawnedCli&) = delete;
    TSpawnedCli& operator=(const TSpawnedCli&) = delete;

    bool Spawned() const { return m_spawned; }
    void Signal(int signal) const { kill(m_pid, signal); }

    // The exit code, or -1 when the process did not exit by itself in time (a hang).
    int Wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                // A process ended by a signal reports 1000 plus the signal number, which keeps it
                // apart from real exit codes such as 130.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // After a timeout m_reaped stays false, so the destructor still kills and reaps the
        // process.
        return -1;
    }

private:
    pid_t m_pid = -1;
    bool m_spawned = false;
    bool m_reaped = false;
};

TEST(CliBinary, CtrlCStopsTheRunClosesThePortAndExits130) {
    TTempDir dir;
    TSimOptions options;
    // A delay is set on the simulated device so that the run is still under way when the signal is
    // sent.
    options.AnswerDelayMs = 30;
    TSimDevice sim(options);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string out = dir.File("out.txt");
    const std::string err = dir.File("err.txt");
    TSpawnedCli cli({"program", "--port", sim.PortPath(), "--yes"}, out, err);
    ASSERT_TRUE(cli.Spawned());
    // Waiting until three records are stored makes the SIGINT arrive in the middle of programming.
    ASSERT_TRUE(sim.WaitUntil([](const TSimStats& s) { return s.RecordsStored >= 3; }, 60s));
    cli.Signal(SIGINT);
    // 130 follows the shell convention of 128 plus the number of SIGINT.
    EXPECT_EQ(cli.Wait(30s), 130) << ReadFile(err);
    const auto errLines = Lines(ReadFile(err));
    ASSERT_EQ(errLines.size(), 2u) << ReadFile(err);
    EXPECT_NE(errLines[0].find("interrupted"), std::string::npos);
    EXPECT_NE(errLines[1].find("what to do: nothing more was sent"), std::string::npos);
    // The first progress line must already be in the stdout file when the run is stopped.
    EXPECT_NE(ReadFile(out).find("progress: 0/943 records (0%)"), std::string::npos);
    // Fewer than all 943 records stored shows that the run stopped early and did not finish before
    // the signal.
    EXPECT_LT(sim.Stats().RecordsStored, 943u);
    // A fresh platform object can reopen the port only if the interrupted CLI released it.
    TPosixSerialPlatform after;
    const TOpenResult reopened = after.OpenPort(sim.PortPath());
    EXPECT_NE(reopened.Handle, InvalidPortHandle) << "the port was left open";
    after.ClosePort(reopened.Handle);
}

// `kestoflash-cli program > log` at a terminal: the question must reach the user,
// not the file, and the answer typed there programs the device.
TEST(CliBinary, WithStdoutInAFileTheQuestionIsAskedAtTheTerminal) {
    TTempDir dir;
    TSimDevice sim(TSimOptions{});
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    // The slave side of this pseudo-terminal plays the user's terminal and becomes the CLI's stdin
    // and stderr, while stdout goes to a file. O_NOCTTY keeps it from becoming this test process's
    // controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string out = dir.File("out.txt");
    TSpawnedCli cli({"program", "--port", sim.PortPath()}, out, terminal, terminal);
    ASSERT_TRUE(cli.Spawned());
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Reads the master side in 100 ms polls until the prompt appears or 30 s pass. A read of 0 or
    // an error ends the loop early, and the assertion below then prints what was shown.
    while (shown.find("Program the device? [y/N] ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) == 1) {
            char bytes[256];
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            shown.append(bytes, static_cast<std::size_t>(got));
        }
    }
    ASSERT_NE(shown.find("Program the device? [y/N] "), std::string::npos) << shown;
    // Typing y and Enter at the terminal answers the prompt.
    ASSERT_EQ(write(master, "y\n", 2), 2);
    EXPECT_EQ(cli.Wait(60s), 0);
    close(master);
    const std::string written = ReadFile(out);
    // The prompt must reach only the terminal and must not appear in the stdout file.
    EXPECT_EQ(written.find("Program the device?"), std::string::npos) << written;
    EXPECT_NE(written.find("Programming done: 943 records written."), std::string::npos) << written;
    EXPECT_TRUE(sim.FlashHoldsExpectedImage());
}

TEST(CliBinary, WithoutTerminalAndWithoutYesItRefusesWithExitCode5) {
    TTempDir dir;
    TSimDevice sim(TSimOptions{});
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string err = dir.File("err.txt");
    TSpawnedCli cli({"program", "--port", sim.PortPath()}, dir.File("out.txt"), err);
    ASSERT_TRUE(cli.Spawned());
    // With stdin at /dev/null and no --yes, the CLI has no one to ask, so it exits with 5 and
    // names --yes on stderr.
    EXPECT_EQ(cli.Wait(60s), 5) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("--yes"), std::string::npos);
    EXPECT_EQ(sim.CommandCount(0x08), 0u); // nothing erased
}

TEST(CliBinary, UsageErrorIsOneLineAndExitCode2) {
    TTempDir dir;
    const std::string err = dir.File("err.txt");
    // --port without its value is a usage error: exit code 2 and a single stderr line.
    TSpawnedCli cli({"program", "--port"}, dir.File("out.txt"), err);
    ASSERT_TRUE(cli.Spawned());
    EXPECT_EQ(cli.Wait(30s), 2);
    EXPECT_EQ(Lines(ReadFile(err)).size(), 1u) << ReadFile(err);
}

} // namespace
