#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// "Run this on the main thread and wait until it has run". Threads that must hand
// work to the main thread (the serial event thread's deliveries) go through this.
class IMainThread {
public:
    virtual ~IMainThread() = default;

    // Runs fn on the main thread and returns true once it has run. When stop is
    // requested before fn has started, fn is dropped and the call returns false at
    // once; that is how an owner can stop a thread that is waiting here without
    // itself waiting for the main thread.
    virtual bool Synchronize(const std::function<void()>& fn, std::stop_token stop) = 0;

    // True on the thread that runs the handed-over work.
    virtual bool IsMainThread() const = 0;
};

// Runs the work at once on the calling thread, one call at a time. For tests and
// tools that have no event loop of their own.
class TDirectMainThread final : public IMainThread {
public:
    bool Synchronize(const std::function<void()>& fn, std::stop_token stop) override;
    bool IsMainThread() const override;

private:
    // One runner at a time; a thread waiting for its turn still sees a stop request
    // (a plain lock would keep it waiting, and its owner's join with it).
    mutable std::mutex m_mutex;
    std::condition_variable_any m_turn;
    std::thread::id m_runner;
};

// A queue that the owning thread drains. The console front end runs its loop on it;
// the GUI drains it from its event loop. A wake-up callback tells the owner that
// work is waiting (the GUI writes an eventfd, the console a condition variable).
class TQueuedMainThread final : public IMainThread {
public:
    TQueuedMainThread();
    ~TQueuedMainThread() override;

    bool Synchronize(const std::function<void()>& fn, std::stop_token stop) override;
    bool IsMainThread() const override;

    // Called on the owning thread. Runs everything queued now; returns the count.
    int ProcessPending();
    // Called on the owning thread. Waits up to timeout for work, then runs it.
    int WaitAndProcess(std::chrono::milliseconds timeout);
    // Wakes a WaitAndProcess that is waiting, with or without work.
    void Wake();
    // Called from any thread when work is queued; runs outside the queue's lock.
    void SetWakeCallback(std::function<void()> wake);
    // Drops queued work and makes every later Synchronize fail: for shutdown.
    void Shutdown();

private:
    struct TItem;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<TItem>> m_queue;
    std::function<void()> m_wake;
    std::thread::id m_owner;
    bool m_shutdown = false;
    bool m_woken = false;
};
