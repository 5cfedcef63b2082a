/*
 * The real clock is a steady millisecond count cut to 32 bits plus the configured offset; Sleep
 * blocks the thread, and there is one process-wide instance.
 */
#include "core/clock.h"

#include <chrono>
#include <thread>

std::uint32_t TSteadyClock::GetTickCount() const {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Both the cast and the addition wrap modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)) + m_offset;
}

void TSteadyClock::Sleep(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

IClock& SystemClock() {
    static TSteadyClock clock;
    return clock;
}
