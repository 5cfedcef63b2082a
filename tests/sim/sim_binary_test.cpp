/*
 * Runs the built kestoflash-sim executable as a child process and checks it from outside: its help
 * and version texts, the PORT lines it prints, the answers served on those ports, the exit code
 * after SIGTERM and the exit codes of refused arguments. TSimProcess spawns the program with its
 * standard output on a pipe. Tests read that pipe by line or to its end, then Wait reaps the
 * child, and the destructor kills and reaps any child not yet waited for.
 */
#include "sim/answers.h"
#include "sim_test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// kestoflash-sim as a child process with its standard output on a pipe.
class TSimProcess {
public:
    // argv points into the strings of args, which is held by value so those pointers stay valid
    // through posix_spawn; a failed pipe or spawn only records a test failure and construction
    // goes on.
    explicit TSimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), KESTO_SIM_BINARY);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes standard output and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent closed its write end just above, so this stream reaches end of file once the
        // child exits; with that end still open, ReadAll would never return.
        m_out = ::fdopen(fds[0], "r");
    }
    ~TSimProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_out != nullptr) {
            ::fclose(m_out);
        }
    }
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    std::string ReadAll() {
        std::string text;
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, m_out) != nullptr) {
            text += buffer;
        }
        return text;
    }
    std::string ReadLine() {
        char buffer[256];
        return std::fgets(buffer, sizeof buffer, m_out) != nullptr ? std::string(buffer) : std::string();
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit code, or -1 when the process did not exit normally.
    int Wait() {
        int status = 0;
        // m_pid is cleared first so the destructor neither kills nor reaps this child again.
        const pid_t pid = m_pid;
        m_pid = -1;
        if (::waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        // A death by signal gives -1, so the SIGTERM tests, which expect 0, require the simulator
        // to exit on its own after the signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

TEST(SimBinary, HelpNamesEveryOption) {
    TSimProcess sim({"--help"});
    const std::string help = sim.ReadAll();
    EXPECT_EQ(sim.Wait(), 0);
    for (const char* option : {"--image",
                               "--app-version",
                               "--program-date",
                               "--loader-text",
                               "--mac",
                               "--serial",
                               "--flash-base",
                               "--flash-size",
                               "--baud",
                               "--answer-delay",
                               "--erase-time",
                               "--chunk-size",
                               "--chunk-gap",
                               "--stray-bytes",
                               "--mute-application",
                               "--mute-boot-loader",
                               "--start-in-boot-loader",
                               "--nak-record",
                               "--corrupt-answer",
                               "--stop-after-records",
                               "--hang-up-after-records",
                               "--transcript",
                               "--flash-dump",
                               "--random-seed",
                               "--count",
                               "--swap-every",
                               "--swap-gap"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(SimBinary, PrintsItsPortServesAndExitsCleanlyOnSigterm) {
    TTempDir dir;
    const std::string dump = dir.File("flash.bin");
    TSimProcess sim({"--baud", "0", "--app-version", "0x0C", "--flash-dump", dump});
    const std::string line = sim.ReadLine();
    ASSERT_TRUE(line.starts_with("PORT /dev/pts/")) << line;
    {
        // The path follows the five characters of "PORT " and the newline is dropped: "PORT
        // /dev/pts/3\n" has 16 characters and substr(5, 10) gives "/dev/pts/3". The block closes
        // the peer before SIGTERM is sent.
        TPeer peer(line.substr(5, line.size() - 6));
        peer.Send(frames::appGetVersion);
        const ByteString answer = peer.ReadAtLeast(SimAnswer::VersionAnswerSize);
        ASSERT_EQ(answer.size(), SimAnswer::VersionAnswerSize);
        EXPECT_EQ(ByteAt(answer, SimAnswer::VersionOffset), 12);
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(std::filesystem::file_size(dump), 0x70000u);
}

TEST(SimBinary, CountServesSeveralDevicesEachOnItsOwnPort) {
    TTempDir dir;
    const std::string dump = dir.File("flash.bin");
    TSimProcess sim({"--baud", "0", "--count", "3", "--flash-dump", dump});
    std::vector<std::string> ports;
    for (int k = 0; k < 3; ++k) {
        const std::string line = sim.ReadLine();
        ASSERT_TRUE(line.starts_with("PORT /dev/pts/")) << line;
        ports.push_back(line.substr(5, line.size() - 6));
    }
    std::sort(ports.begin(), ports.end());
    // After sorting, equal paths sit next to each other, so unique returning end proves the three
    // ports differ.
    EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
    for (const std::string& port : ports) {
        TPeer peer(port);
        peer.Send(frames::appGetVersion);
        EXPECT_EQ(peer.ReadAtLeast(SimAnswer::VersionAnswerSize).size(), SimAnswer::VersionAnswerSize)
            << port;
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // Each device writes its own dump at the given path plus a suffix, and the plain path is never
    // created.
    for (const char* suffix : {".1", ".2", ".3"}) {
        EXPECT_EQ(std::filesystem::file_size(dump + suffix), 0x70000u) << suffix;
    }
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST(SimBinary, VersionGoesToStdoutWithExitCode0) {
    TSimProcess sim({"--version"});
    const std::string text = sim.ReadAll();
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_TRUE(text.starts_with("kestoflash-sim ")) << text;
    // "kestoflash-sim " is 15 characters; after it only digits and dots may come until the last
    // character, the line end, so "kestoflash-sim 1.2.3\n" passes and "kestoflash-sim 1.2-dev\n"
    // fails.
    EXPECT_EQ(text.find_first_not_of("0123456789.", 15), text.size() - 1) << text;
}

// Usage errors exit 2, whether CLI11 or the program's own checks find them; a usage
// that is fine but a device that cannot be set up exits 1.
TEST(SimBinary, RefusesBadValues) {
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
    };
    // Each refusal writes nothing to standard output. A missing value after --serial, a stray
    // positional argument and a three-byte MAC are usage errors, while an image file that does not
    // exist is a setup failure.
    for (const TCase& c : std::vector<TCase>{{{"--app-version", "256"}, 2},
                                             {{"--baud", "-1"}, 2},
                                             {{"--no-such-option"}, 2},
                                             {{"--serial"}, 2},
                                             {{"stray-argument"}, 2},
                                             {{"--mac", "00:11:22"}, 2},
                                             {{"--image", "/nonexistent.bin"}, 1}}) {
        TSimProcess sim(c.Args);
        EXPECT_EQ(sim.ReadAll(), "") << c.Args[0];
        EXPECT_EQ(sim.Wait(), c.ExitCode) << c.Args[0];
    }
}

} // namespace
