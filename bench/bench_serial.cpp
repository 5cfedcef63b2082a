// Latency of the receive path: one byte written at the far end of a pty until it
// sits in the receive buffer, through the event thread, the hand-over to the main
// thread and the data module's read. Median and 99th percentile of a few thousand
// round trips, with the main thread as a queue (GUI, console) and run in place.

#include "core/log_hub.h"
#include "core/main_thread.h"
#include "serial/data_module.h"
#include "serial/posix_serial_platform.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pty.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int RoundTrips = 3000;

class TNullSink final : public ILogSink {
public:
    void OnLogLine(const std::string&) override {}
};

// Signalled by the receive path's listener, for the main thread that runs in place.
class TArrival {
public:
    void Notify() {
        {
            std::lock_guard lock(m_mutex);
            m_arrived = true;
        }
        m_cv.notify_one();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_arrived; });
        m_arrived = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_arrived = false;
};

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

void PtyByteToRxBuf(benchmark::State& state, bool queued) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    ::close(slave);

    TPosixSerialPlatform platform;
    TQueuedMainThread queuedMain;
    TDirectMainThread directMain;
    TLogHub hub;
    TNullSink sink;
    hub.AttachSink(&sink);
    std::vector<double> micros;
    micros.reserve(RoundTrips);
    {
        TDataMod dataMod(platform, queued ? static_cast<IMainThread&>(queuedMain) : directMain, hub);
        TArrival arrival;
        if (!queued) {
            dataMod.SetRxListener([&] { arrival.Notify(); });
        }
        dataMod.Comm.DeviceName = std::string(name);
        if (!dataMod.Comm.Open()) {
            state.SkipWithError("port did not open");
            ::close(master);
            return;
        }
        for (auto _ : state) {
            for (int i = 0; i < RoundTrips; ++i) {
                const char byte = static_cast<char>(i);
                const auto start = TClock::now();
                if (::write(master, &byte, 1) != 1) {
                    state.SkipWithError("far end write failed");
                    break;
                }
                if (queued) {
                    while (dataMod.RxBuf.GetRxBuf().empty()) {
                        queuedMain.WaitAndProcess(std::chrono::milliseconds(100));
                    }
                } else {
                    arrival.Wait();
                }
                const auto end = TClock::now();
                dataMod.RxBuf.ClearRxBuf();
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            }
        }
        dataMod.Comm.Close();
    }
    hub.DetachSink();
    ::close(master);
    if (!micros.empty()) {
        Report(state, queued ? "queued main thread" : "direct main thread", micros);
    }
}

} // namespace

BENCHMARK_CAPTURE(PtyByteToRxBuf, QueuedMainThread, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PtyByteToRxBuf, DirectMainThread, false)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
