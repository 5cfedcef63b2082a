#include "warp_clock.h"

#include <chrono>
#include <thread>

void TWarpClock::Sleep(std::uint32_t ms) {
    bool warp = false;
    {
        std::lock_guard lock(m_mutex);
        warp = m_condition && m_condition();
    }
    m_ticks.Advance(ms);
    if (warp) {
        // Let the receive path run now and then, so an answer still gets in.
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void TWarpClock::WarpWhile(std::function<bool()> condition) {
    std::lock_guard lock(m_mutex);
    m_condition = std::move(condition);
}
