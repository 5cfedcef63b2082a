#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The user's request to stop (Ctrl-C, SIGTERM), seen by the command that runs. The
// signal side only flips the flag and calls the waker; the command's loop notices
// the flag at its next turn.
class TInterrupt {
public:
    void Request();
    bool Requested() const { return m_requested.load(); }
    // Called by Request, on the requesting thread, so a waiting loop wakes at once.
    // The waker must not call back into this object; after SetWaker({}) returns it
    // is no longer running.
    void SetWaker(std::function<void()> waker);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    std::function<void()> m_waker;
};

// Routes SIGINT and SIGTERM of the whole process to interrupt while it lives. The
// handler itself only writes to a pipe; a watcher thread does the rest, because a
// signal handler may not take locks. A second Ctrl-C ends the program the usual way.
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
