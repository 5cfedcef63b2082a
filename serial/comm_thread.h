#pragma once

#include "core/main_thread.h"
#include "serial/comm_types.h"
#include "serial/serial_platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// The event thread of one opening of a port: waits for port events and hands each
// one to the main thread, blocking until it has been handled there, so deliveries
// never overlap and no new wait starts before the handlers have returned.
//
// The stop handle exists before the thread runs, so a stop request made right
// after the start always reaches it. The owner stops the thread with StopWaiting
// plus Terminate and then joins it (or, from inside a delivery, leaves the join to
// later: the thread cannot end before that delivery returns).
class TC32Thread {
public:
    using TSignal = std::function<void(TC32Thread& sender, std::uint32_t mask)>;

    // Sets the platform event mask and starts the thread. onSignal is attached before
    // the thread starts, so no event comes while it is missing. Throws when the stop
    // handle cannot be created.
    TC32Thread(ISerialPlatform& platform, IMainThread& mainThread, TPortHandle handle, TC32EventType events,
               TSignal onSignal);
    // Stops and joins the thread, then closes the stop handle. Must not run on the
    // thread itself.
    ~TC32Thread();

    TC32Thread(const TC32Thread&) = delete;
    TC32Thread& operator=(const TC32Thread&) = delete;

    void StopWaiting();
    void Terminate();
    void Join();

    // True on the thread running one of its deliveries (the main thread, or the event
    // thread itself when the main thread runs work in place): a join from there would
    // wait for itself.
    bool IsDeliveringHere() const;

    // The event bits of the last completed wait.
    std::uint32_t EventMask() const { return m_eventMask.load(); }

private:
    void Execute(std::stop_token stop);
    void DoSignal();

    ISerialPlatform& m_platform;
    IMainThread& m_mainThread;
    TPortHandle m_handle;
    TSignal m_onSignal;
    TStopHandle m_stopEvent = InvalidStopHandle;
    std::atomic<bool> m_stopSignalled{false};
    std::atomic<std::uint32_t> m_eventMask{0};
    std::atomic<std::thread::id> m_deliveryThread{};
    std::jthread m_thread; // last: starts after every other member is ready
};
