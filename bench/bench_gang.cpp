// Gang programming against N simulated devices (one kestoflash-sim --count N, line
// paced), the built-in image: the whole gang run in this process, or, as the
// baseline people script today, N separate kestoflash-cli commands started together.
// Prints the wall time, the tool's CPU time per device and its peak RSS.
//
//   bench_gang N [gang|separate] [BAUD]      (default gang, 115200)
//
// The simulator's CPU time is not counted: it is a child not yet waited for when
// the figures are taken.

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The environment passed to each child, so the spawned processes inherit this one's.
extern char** environ;

namespace {

// The args vector is taken by value, so the pointers from data() stay valid until posix_spawn
// returns. Because posix_spawn does not search PATH, argv[0] must be a usable path. The given
// descriptor becomes the child's stdout. Returns -1 if the spawn fails.
pid_t Spawn(std::vector<std::string> args, int stdoutFd) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User and system time are added, with the seconds and the microseconds summed separately.
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for non-numeric text, which the check below rejects.
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string mode = argc > 2 ? argv[2] : "gang";
    const std::string baud = argc > 3 ? argv[3] : "115200";
    if (count < 1 || (mode != "gang" && mode != "separate")) {
        std::fprintf(stderr, "usage: bench_gang N [gang|separate] [BAUD]\n");
        return 2;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return 1;
    }
    // Closing the parent's write end lets fgets see end-of-file if the simulator exits early.
    const pid_t sim = Spawn({KESTO_SIM_BINARY, "--count", std::to_string(count), "--baud", baud}, pipeFds[1]);
    ::close(pipeFds[1]);
    FILE* simOut = ::fdopen(pipeFds[0], "r");
    std::vector<std::string> ports;
    char line[256];
    // Reads until count PORT lines have arrived or the stream ends; other lines are skipped.
    while (static_cast<int>(ports.size()) < count && std::fgets(line, sizeof line, simOut) != nullptr) {
        std::string text(line);
        if (text.rfind("PORT ", 0) == 0) {
            // Example: for "PORT /dev/pts/3\n", find_last_not_of gives 14, so the length is 10 and
            // the result is "/dev/pts/3".
            ports.push_back(text.substr(5, text.find_last_not_of("\n") - 4));
        }
    }
    // A failed spawn is caught here as well, since no port lines can arrive in that case.
    if (sim < 0 || static_cast<int>(ports.size()) != count) {
        std::fprintf(stderr, "bench_gang: the simulator did not start\n");
        return 1;
    }

    // The clock starts only after the ports are known, so simulator start-up is excluded.
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    rusage usage{};
    // In gang mode, a single in-process RunCli gets one --port per device. RUSAGE_SELF then covers
    // exactly that work. A nonzero exit counts as one failure.
    if (mode == "gang") {
        std::vector<std::string> args{"kestoflash-cli", "program", "--yes", "--json"};
        for (const auto& port : ports) {
            args.push_back("--port");
            args.push_back(port);
        }
        TScriptedConsole console;
        TInterrupt interrupt;
        failures = RunCli(args, console, interrupt) == 0 ? 0 : 1;
        ::getrusage(RUSAGE_SELF, &usage);
    } else {
        const int devNull = ::open("/dev/null", O_WRONLY);
        std::vector<pid_t> children;
        for (const auto& port : ports) {
            // Every child is spawned before any wait, so they all run concurrently. Their stdout
            // goes to /dev/null.
            children.push_back(Spawn({KESTO_CLI_BINARY, "program", "--port", port, "--yes"}, devNull));
        }
        // A device fails if its spawn failed, it was not reaped, it ended by a signal or it exited
        // nonzero. Only reaped children appear in RUSAGE_CHILDREN, so the usage is read after this
        // loop.
        for (const pid_t child : children) {
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                ++failures;
            }
        }
        ::close(devNull);
        ::getrusage(RUSAGE_CHILDREN, &usage);
    }
    // Wall time is taken before the simulator is stopped.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    ::fclose(simOut);

    std::printf("%s, %d device(s), built-in image, %s baud\n", mode.c_str(), count, baud.c_str());
    std::printf("  failed runs          %d\n", failures);
    std::printf("  wall time            %.2f s\n", wall);
    // The total CPU time divided by the number of devices.
    std::printf("  tool CPU per device  %.3f s\n", CpuSeconds(usage) / count);
    std::printf("  peak RSS             %ld kB%s\n", usage.ru_maxrss,
                mode == "gang" ? "" : " (the largest of the commands)");
    // Exits nonzero if any run failed.
    return failures == 0 ? 0 : 1;
}
