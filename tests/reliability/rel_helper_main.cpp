// The other programs the fault matrix needs, as one small binary:
//
//   reliability_helper hold-port PORT
//       opens PORT the way KestoFlash does (open, lock, exclusive use), prints HELD
//       and keeps it until its standard input ends; prints FAIL and the reason when
//       the port will not open.
//   reliability_helper unprivileged PROGRAM ARGS...
//       gives up root for the user nobody (no supplementary groups), then runs
//       PROGRAM: a user who is not in the group that owns the serial ports.
#include "serial/posix_serial_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

int HoldPort(const std::string& port) {
    TPosixSerialPlatform platform;
    const TOpenResult opened = platform.OpenPort(port);
    if (opened.Handle == InvalidPortHandle) {
        std::printf("FAIL %s\n", DescribeOpenError(opened.Error, port).c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("HELD\n");
    std::fflush(stdout);
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(0, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            break;
        }
    }
    platform.ClosePort(opened.Handle);
    return 0;
}

int RunUnprivileged(char** argv) {
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
            std::fprintf(stderr, "reliability_helper: cannot give up root: %s\n", std::strerror(errno));
            return 126;
        }
    }
    ::execv(argv[0], argv);
    std::fprintf(stderr, "reliability_helper: cannot run %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 3 && args[1] == "hold-port") {
        return HoldPort(args[2]);
    }
    if (args.size() >= 3 && args[1] == "unprivileged") {
        return RunUnprivileged(argv + 2);
    }
    std::fprintf(stderr, "usage: reliability_helper hold-port PORT | unprivileged PROGRAM ARGS...\n");
    return 2;
}
