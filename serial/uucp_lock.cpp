#include "serial/uucp_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kAttempts = 5; // a stale lock removed, or a race with another taker

std::string PidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// What a lock file says, read without following a link and without blocking on
// something that is not a file. nullopt: not a lock this program can read as one.
std::optional<pid_t> ReadLockPid(const std::string& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    struct stat info {};
    char text[32] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        got = ::read(fd, text, sizeof text - 1);
    }
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > 0x3fffffff) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

bool ProcessLives(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The name the process was started under (its comm is cut to 15 characters).
std::string ProgramName(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    if (const auto slash = first.rfind('/'); slash != std::string::npos) {
        first.erase(0, slash + 1);
    }
    if (!first.empty()) {
        return first;
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, first);
    return first;
}

} // namespace

std::string DescribeLockOwner(const TLockOwner& owner) {
    if (owner.Pid <= 0) {
        return {};
    }
    std::string text = "held by process " + std::to_string(owner.Pid);
    if (!owner.Program.empty()) {
        text += " (" + owner.Program + ")";
    }
    return text;
}

TUucpLock::TUucpLock(TUucpLock&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TUucpLock& TUucpLock::operator=(TUucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

std::string TUucpLock::FileName(const std::string& devicePath) {
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0) {
        name.erase(0, 5);
    } else if (const auto slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return "LCK.." + name;
}

TUucpLock::TResult TUucpLock::Acquire(const std::string& directory, const std::string& devicePath,
                                      TLockOwner& owner) {
    Release();
    const std::string path = directory + "/" + FileName(devicePath);
    const std::string content = PidText(::getpid());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // mkstemp creates with O_EXCL: a planted name (a link included) is never
        // opened, and the file is complete before link() makes it count.
        std::string temporary = path + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            return TResult::Unavailable; // no lock file can be made here (rights, space, a missing directory)
        }
        const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, content.data(), content.size()) ==
                                                            static_cast<ssize_t>(content.size());
        ::close(fd);
        const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (!written) {
            return TResult::Unavailable;
        }
        if (linked) {
            m_path = path;
            return TResult::Taken;
        }
        if (linkError != EEXIST) {
            return TResult::Unavailable;
        }
        bool missing = false;
        const std::optional<pid_t> pid = ReadLockPid(path, missing);
        if (missing) {
            continue; // released meanwhile
        }
        if (!pid) {
            // A link, a directory, or a file without a PID: not ours to judge or remove.
            owner = {};
            return TResult::HeldByOther;
        }
        if (*pid != ::getpid() && ProcessLives(*pid)) {
            owner = {*pid, ProgramName(*pid)};
            return TResult::HeldByOther;
        }
        // Stale: its process is gone (or it is an old one of this process's PID,
        // which this process does not hold: the port registry would know).
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            owner = {*pid, {}};
            return TResult::HeldByOther;
        }
    }
    owner = {};
    return TResult::HeldByOther;
}

void TUucpLock::Release() {
    if (m_path.empty()) {
        return;
    }
    bool missing = false;
    // Only our own: a lock someone removed and took since is theirs.
    if (ReadLockPid(m_path, missing) == ::getpid()) {
        ::unlink(m_path.c_str());
    }
    m_path.clear();
}
