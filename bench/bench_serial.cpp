// Latency of the receive path: one byte written at the far end of a pty until it
// sits in the receive buffer, through the event thread and the data module's read.
// Median and 99th percentile of many round trips, for the two places a delivery
// can run (TRxDelivery): handed to a main thread that drains a queue (as the
// console and the GUI do), idle or busy in 4 ms turns the way a GUI thread is
// while it lays out and paints text, and in place on the event thread while the
// main thread is busy.

#include "core/log_hub.h"
#include "core/main_thread.h"
#include "serial/data_module.h"
#include "serial/posix_serial_platform.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <pty.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int RoundTrips = 2000;
// Each of these waits out most of a busy turn: fewer keep the spinning short.
constexpr int BusyRoundTrips = 500;
constexpr auto BusyTurn = 4ms;

enum class TMainThreadUse {
    QueueIdle, // deliveries on the main thread, which waits for them
    QueueBusy, // deliveries on the main thread, which drains its queue between busy turns
    InPlace,   // deliveries on the event thread; the main thread is busy and never drains
};

class TNullSink final : public ILogSink {
public:
    void OnLogLine(const std::string&) override {}
};

// The moment the byte reached RxBuf, handed from the receive path to the writer.
class TArrival {
public:
    void Notify() {
        {
            std::lock_guard lock(m_mutex);
            m_at = TClock::now();
        }
        m_cv.notify_one();
    }
    std::optional<TClock::time_point> Wait() {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, 2s, [&] { return m_at.has_value(); })) {
            return std::nullopt;
        }
        const auto at = *m_at;
        m_at.reset();
        return at;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<TClock::time_point> m_at;
};

void SpinFor(std::chrono::nanoseconds span) {
    const auto end = TClock::now() + span;
    while (TClock::now() < end) {
    }
}

void Report(benchmark::State& state, const char* label, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = micros.back();
    std::printf("%s: %zu round trips, median %.1f us, p99 %.1f us, max %.1f us\n", label, micros.size(),
                median, p99, micros.back());
}

void PtyByteToRxBuf(benchmark::State& state, TMainThreadUse use, const char* label) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    ::close(slave);

    TPosixSerialPlatform platform;
    TQueuedMainThread mainThread; // this thread
    TLogHub hub;
    TNullSink sink;
    hub.AttachSink(&sink);
    std::vector<double> micros;
    micros.reserve(RoundTrips);
    {
        const TRxDelivery delivery =
            use == TMainThreadUse::InPlace ? TRxDelivery::EventThread : TRxDelivery::MainThread;
        TDataMod dataMod(platform, mainThread, hub, delivery);
        TArrival arrival;
        dataMod.SetRxListener([&] { arrival.Notify(); });
        dataMod.Comm.DeviceName = std::string(name);
        if (!dataMod.Comm.Open()) {
            state.SkipWithError("port did not open");
            ::close(master);
            return;
        }
        for (auto _ : state) {
            std::atomic<bool> done{false};
            std::atomic<bool> failed{false};
            // The far end: one byte at a time, at moments that do not line up with
            // the main thread's turns.
            const int roundTrips = use == TMainThreadUse::QueueBusy ? BusyRoundTrips : RoundTrips;
            std::thread writer([&] {
                std::mt19937 random(7);
                std::uniform_int_distribution<int> pause(0, 1000);
                for (int i = 0; i < roundTrips && !failed; ++i) {
                    const char byte = static_cast<char>(i);
                    const auto start = TClock::now();
                    if (::write(master, &byte, 1) != 1) {
                        failed = true;
                        break;
                    }
                    const auto at = arrival.Wait();
                    if (!at) {
                        failed = true;
                        break;
                    }
                    micros.push_back(std::chrono::duration<double, std::micro>(*at - start).count());
                    dataMod.RxBuf.ClearRxBuf();
                    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                }
                done = true;
                mainThread.Wake();
            });
            while (!done) {
                switch (use) {
                case TMainThreadUse::QueueIdle:
                    mainThread.WaitAndProcess(100ms);
                    break;
                case TMainThreadUse::QueueBusy:
                    SpinFor(BusyTurn);
                    mainThread.ProcessPending();
                    break;
                case TMainThreadUse::InPlace:
                    SpinFor(BusyTurn);
                    break;
                }
            }
            writer.join();
            if (failed) {
                state.SkipWithError("a byte did not arrive");
            }
        }
        dataMod.Comm.Close();
    }
    hub.DetachSink();
    ::close(master);
    if (!micros.empty()) {
        Report(state, label, micros);
    }
}

} // namespace

BENCHMARK_CAPTURE(PtyByteToRxBuf, MainThreadIdle, TMainThreadUse::QueueIdle, "main thread, idle")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PtyByteToRxBuf, MainThreadBusy, TMainThreadUse::QueueBusy, "main thread, busy")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PtyByteToRxBuf, EventThread, TMainThreadUse::InPlace, "event thread, main busy")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
