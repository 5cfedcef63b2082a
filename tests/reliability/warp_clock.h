#pragma once

#include "core/clock.h"

#include <functional>
#include <mutex>

// Virtual time for whole runs against the simulated device on a pseudo-terminal.
// The ticks are a TVirtualClock's: they move only when the run sleeps. Each sleep
// also waits as long in real time, so the device (which lives in real time) answers
// within the same number of polls as on the real clock; while the warp condition
// holds, a sleep moves the ticks without waiting, and minutes of device time pass in
// a moment. The condition is asked by the sleeping thread, e.g. "the run is in the
// erase step".
class TWarpClock final : public IClock {
public:
    explicit TWarpClock(std::uint32_t start = 1000000) : m_ticks(start) {}

    std::uint32_t GetTickCount() const override { return m_ticks.GetTickCount(); }
    void Sleep(std::uint32_t ms) override;

    // An empty condition: never warp. Clear it before what it looks at goes away.
    void WarpWhile(std::function<bool()> condition);

private:
    TVirtualClock m_ticks;
    std::mutex m_mutex;
    std::function<bool()> m_condition;
};
