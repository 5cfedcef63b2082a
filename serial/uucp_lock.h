#pragma once

#include <string>
#include <sys/types.h>

// Who holds a port, as far as it can be known: the process named in its lock file.
struct TLockOwner {
    pid_t Pid = 0;       // 0: not known (a lock without a readable PID, or only flock/TIOCEXCL)
    std::string Program; // the process's name from /proc, empty when not known
};

// "held by process 1234 (minicom)"; empty when nothing is known.
std::string DescribeLockOwner(const TLockOwner& owner);

// The lock file terminal programs on Linux agree on: LCK..<name> in /run/lock,
// holding the owner's PID as ten ASCII characters and a newline. The directory is
// writable by everyone, so the file is written whole under a temporary name and
// linked into place (link never follows or replaces what is there); a lock is read
// without following links, and only a regular file naming a live process counts.
// A lock naming a process that no longer exists is stale and removed.
class TUucpLock {
public:
    enum class TResult {
        Taken,       // the lock file is ours until Release
        HeldByOther, // a live process (or something this program cannot remove) holds it
        Unavailable, // the directory cannot take lock files here: go on without one
    };

    TUucpLock() = default;
    ~TUucpLock() { Release(); }
    TUucpLock(const TUucpLock&) = delete;
    TUucpLock& operator=(const TUucpLock&) = delete;
    TUucpLock(TUucpLock&& other) noexcept;
    TUucpLock& operator=(TUucpLock&& other) noexcept;

    // devicePath should be the port's real path (symlinks resolved), so every name
    // of one port gives one lock. owner is filled for HeldByOther.
    TResult Acquire(const std::string& directory, const std::string& devicePath, TLockOwner& owner);
    // Removes the file if it is still ours; nothing when no lock is held.
    void Release();
    bool Held() const { return !m_path.empty(); }
    // Forgets the lock without touching the file: for a child after fork(), whose
    // parent still holds it.
    void Abandon() { m_path.clear(); }

    // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
    static std::string FileName(const std::string& devicePath);

private:
    std::string m_path;
};
