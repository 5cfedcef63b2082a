#include "protocol/poll_waiter.h"

#include <chrono>

void TPollWaiter::Notify() {
    {
        std::lock_guard lock(m_mutex);
        m_notified = true;
    }
    m_cv.notify_one();
}

void TPollWaiter::Wait(std::uint32_t ms) {
    if (!m_wakeOnNotify) {
        m_clock.Sleep(ms);
        return;
    }
    std::unique_lock lock(m_mutex);
    // A notification that came while the previous poll was busy ends this pause at
    // once: its bytes may have missed that poll's snapshot.
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_notified; });
    m_notified = false;
}
