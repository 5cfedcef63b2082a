// Watches the machine while bench/perf.sh measures: sleeps 2 ms at a time and
// notes every wake-up that comes more than 2 ms late. On a shared or virtual
// machine every thread (the tool's, the simulated device's, this one) can be held
// off its CPU for tens of milliseconds; such stalls stretch a programming run
// however quick the tool is, and this says how much of that there was.
//
//   stall_watch       runs until SIGINT or SIGTERM, then prints key=value lines:
//                     stalls (late wake-ups), stall_ms (time lost to them in all),
//                     max_stall_ms

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

} // namespace

int main() {
    using TClock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Its own lateness must come from the machine, not from timer slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    constexpr auto kPeriod = 2ms;
    constexpr auto kLate = 2ms;
    long stalls = 0;
    double lostMs = 0;
    double maxMs = 0;
    auto due = TClock::now() + kPeriod;
    while (g_stop == 0) {
        std::this_thread::sleep_until(due);
        const auto now = TClock::now();
        const auto late = now - due;
        if (late > kLate) {
            const double ms = std::chrono::duration<double, std::milli>(late).count();
            ++stalls;
            lostMs += ms;
            maxMs = std::max(maxMs, ms);
        }
        due = now + kPeriod;
    }
    std::printf("stalls=%ld\nstall_ms=%.1f\nmax_stall_ms=%.1f\n", stalls, lostMs, maxMs);
    return 0;
}
