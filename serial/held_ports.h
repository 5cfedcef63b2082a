#pragma once

#include "serial/open_error.h"
#include "serial/uucp_lock.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

// The ports this process holds. Each port is held by one open descriptor of its
// own, with the port's flock, its exclusive-use flag (TIOCEXCL) and its lock file;
// every opening in the process is a duplicate of that descriptor. So an opening
// closed on one thread and made again on another never meets this process's own
// lock, and a port can stay held between openings for as long as a keeper asks
// (one command of the console: its identification, its question and its
// programming run), so no other program takes it in between.
//
// One registry per process; every call holds its lock, so any thread may call.
class THeldPorts {
public:
    static THeldPorts& Process();

    struct TOpened {
        int Handle = -1;
        TOpenError Error = TOpenError::Other;
        TLockOwner Owner; // Busy: who holds it, where that can be known
    };

    // A new descriptor for path: from the held one when this process holds the port
    // and nobody has it open, otherwise from a fresh open that takes the flock, the
    // exclusive flag (refused when someone else set it) and the lock file in
    // lockDirectory (empty: no lock file). keeper, when not null, keeps the port held
    // after the opening is closed, until Keep(keeper, false).
    TOpened Open(const std::string& path, const std::string& lockDirectory, const void* keeper);
    // Closes the descriptor Open gave; the port is let go when nobody keeps it.
    void Close(int handle);
    // keeper starts or stops keeping the ports it opened: while open ones (handles)
    // and any it opens later when keep is true; stopping lets go of what is unused.
    void Keep(const void* keeper, bool keep, const std::set<int>& handles);
    // Whether this process holds the port of path now (for tests and diagnostics).
    bool Holds(const std::string& path);

private:
    struct TEntry {
        int HeldFd = -1;
        bool WeSetExclusive = false;
        TUucpLock Lock;
        std::set<int> Handles;
        std::set<const void*> Keepers;
    };

    void ForgetInheritedEntries();                              // caller holds m_mutex
    void ReleaseIfUnused(std::map<dev_t, TEntry>::iterator it); // caller holds m_mutex

    std::mutex m_mutex;
    pid_t m_pid = 0;
    std::map<dev_t, TEntry> m_entries; // by the port's device number
};
