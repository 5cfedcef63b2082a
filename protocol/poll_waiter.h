#pragma once

#include "core/clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The pause between two polls of the run. On the real clock it ends early when the
// receive path reports new bytes, so an answer is looked at as soon as it is there
// rather than up to a poll period later; it never lasts longer than asked. On a
// virtual clock it is the clock's own Sleep, which moves time on, so tests see the
// same polls at the same ticks every time.
//
// Early polls change nothing else: every interval and limit is measured on the tick
// counter, not counted in polls.
class TPollWaiter {
public:
    TPollWaiter(IClock& clock, bool wakeOnNotify) : m_clock(clock), m_wakeOnNotify(wakeOnNotify) {}

    // Any thread: something the run waits for has happened.
    void Notify();
    // The run's thread: pause for at most ms.
    void Wait(std::uint32_t ms);

private:
    IClock& m_clock;
    const bool m_wakeOnNotify;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_notified = false;
};
