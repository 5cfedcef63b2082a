#include "serial/held_ports.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

THeldPorts& THeldPorts::Process() {
    static THeldPorts registry;
    return registry;
}

void THeldPorts::ForgetInheritedEntries() {
    // A child after fork() inherits the registry, but the ports are its parent's.
    const pid_t self = ::getpid();
    if (m_pid == self) {
        return;
    }
    for (auto& [device, entry] : m_entries) {
        entry.Lock.Abandon();
    }
    m_entries.clear();
    m_pid = self;
}

THeldPorts::TOpened THeldPorts::Open(const std::string& path, const std::string& lockDirectory,
                                     const void* keeper) {
    std::lock_guard lock(m_mutex);
    ForgetInheritedEntries();
    TOpened result;
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode)) {
        const auto it = m_entries.find(named.st_rdev);
        if (it != m_entries.end()) {
            TEntry& entry = it->second;
            if (!entry.Handles.empty()) {
                result.Error = TOpenError::Busy; // another opening in this process
                return result;
            }
            termios line{};
            const int handle = ::fcntl(entry.HeldFd, F_DUPFD_CLOEXEC, 0);
            if (handle >= 0 && ::tcgetattr(handle, &line) == 0) {
                entry.Handles.insert(handle);
                if (keeper != nullptr) {
                    entry.Keepers.insert(keeper);
                }
                result.Handle = handle;
                result.Error = TOpenError::None;
                return result;
            }
            // The held port went away (an adapter pulled): start afresh.
            if (handle >= 0) {
                ::close(handle);
            }
            entry.Keepers.clear();
            ReleaseIfUnused(it);
        }
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.Error = OpenErrorOfErrno(errno);
        return result;
    }
    TEntry entry;
    auto fail = [fd, &result, &entry](TOpenError error) {
        entry.Lock.Release(); // before the descriptor: see ReleaseIfUnused
        ::close(fd);
        result.Error = error;
        return result;
    };
    termios line{};
    struct stat opened {};
    if (::tcgetattr(fd, &line) != 0 || ::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) {
        return fail(TOpenError::NotASerialPort);
    }
    if (m_entries.count(opened.st_rdev) != 0) {
        return fail(TOpenError::Busy); // this process holds it under another name
    }
    if (!lockDirectory.empty() &&
        entry.Lock.Acquire(lockDirectory, RealPath(path), result.Owner) == TUucpLock::TResult::HeldByOther) {
        return fail(TOpenError::Busy);
    }
    // TIOCEXCL alone does not stop root; a lock on the open file does, for every
    // process that asks for it (this one included).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? TOpenError::Busy : TOpenError::Other);
    }
    // Root gets through another program's exclusive flag; that program still owns
    // the port, and clearing the flag later would take its protection away.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        return fail(TOpenError::Busy);
    }
    entry.WeSetExclusive = ::ioctl(fd, TIOCEXCL) == 0;
    const int handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        if (entry.WeSetExclusive) {
            (void)::ioctl(fd, TIOCNXCL);
        }
        return fail(TOpenError::Other);
    }
    entry.HeldFd = fd;
    entry.Handles.insert(handle);
    if (keeper != nullptr) {
        entry.Keepers.insert(keeper);
    }
    m_entries.emplace(opened.st_rdev, std::move(entry));
    result.Handle = handle;
    result.Error = TOpenError::None;
    return result;
}

void THeldPorts::Close(int handle) {
    std::lock_guard lock(m_mutex);
    ForgetInheritedEntries();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.Handles.erase(handle) != 0) {
            ::close(handle);
            ReleaseIfUnused(it);
            return;
        }
    }
    ::close(handle);
}

void THeldPorts::Keep(const void* keeper, bool keep, const std::set<int>& handles) {
    std::lock_guard lock(m_mutex);
    ForgetInheritedEntries();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        TEntry& entry = it->second;
        if (!keep) {
            entry.Keepers.erase(keeper);
            ReleaseIfUnused(it);
        } else {
            for (const int handle : handles) {
                if (entry.Handles.count(handle) != 0) {
                    entry.Keepers.insert(keeper);
                }
            }
        }
        it = next;
    }
}

bool THeldPorts::Holds(const std::string& path) {
    std::lock_guard lock(m_mutex);
    ForgetInheritedEntries();
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && m_entries.count(named.st_rdev) != 0;
}

void THeldPorts::ReleaseIfUnused(std::map<dev_t, TEntry>::iterator it) {
    TEntry& entry = it->second;
    if (!entry.Handles.empty() || !entry.Keepers.empty()) {
        return;
    }
    // The exclusive flag can outlive this descriptor (a pty keeps it while its
    // master is open): clear it, but only when it was this program's.
    if (entry.WeSetExclusive) {
        (void)::ioctl(entry.HeldFd, TIOCNXCL);
    }
    // The lock file goes first: once the last descriptor is closed, a pty's number
    // is free for a new pty of another program, which must not find our lock on it.
    entry.Lock.Release();
    ::close(entry.HeldFd);
    m_entries.erase(it);
}
