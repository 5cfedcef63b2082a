#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The request to stop (Ctrl-C, SIGTERM, a closed terminal's SIGHUP), seen by the
// command that runs. The signal side only flips the flag and calls the waker; the
// command's loop notices the flag at its next turn.
class TInterrupt {
public:
    // signal: the signal that asked (0 when not a signal); the first one counts.
    void Request(int signal = 0);
    bool Requested() const { return m_requested.load(); }
    int Signal() const { return m_signal.load(); }
    // Called by Request, on the requesting thread, so a waiting loop wakes at once.
    // The waker must not call back into this object; after SetWaker({}) returns it
    // is no longer running.
    void SetWaker(std::function<void()> waker);

private:
    std::atomic<bool> m_requested{false};
    std::atomic<int> m_signal{0};
    std::mutex m_mutex;
    std::function<void()> m_waker;
};

// Routes SIGINT, SIGTERM and SIGHUP of the whole process to interrupt while it
// lives, so each stops a run the same orderly way (no half frame to the device, the
// port released, the log flushed). The handler itself only writes to a pipe; a
// watcher thread does the rest, because a signal handler may not take locks. A
// second signal of the same kind ends the program the usual way.
//
// SIGPIPE is ignored for the whole process: a reader of the output that went away
// must not kill a run half way; the console notes the failed write instead.
class TSignalRoute {
public:
    explicit TSignalRoute(TInterrupt& interrupt);
    ~TSignalRoute();
    TSignalRoute(const TSignalRoute&) = delete;
    TSignalRoute& operator=(const TSignalRoute&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// "SIGTERM"; "signal N" for others.
std::string SignalName(int signal);
