#include "protocol/frame.h"
#include "serial/rx_buffer.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// One poll of a waiting step: copy the receive buffer, then look for a frame in it.
// The worst case is a full buffer: noise up to 1000 bytes with the answer at its end.
void BM_ExtractFramePollFullBuffer(benchmark::State& state) {
    TRxBuf rx;
    std::vector<std::uint8_t> noise(1000 - frames::cmdExitBoot.size(), 0x5A);
    rx.AppendRx(noise.data(), noise.size());
    const auto answer = AsBytes(frames::cmdExitBoot);
    rx.AppendRx(answer.data(), answer.size());
    TWorkBuffer work{};
    for (auto _ : state) {
        const ByteString snapshot = rx.GetRxBuf();
        benchmark::DoNotOptimize(ExtractFrame(snapshot, work, rx));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ExtractFramePollFullBuffer);

// The common case: the answer alone in the buffer.
void BM_ExtractFramePollAnswerOnly(benchmark::State& state) {
    TRxBuf rx;
    const auto answer = AsBytes(frames::cmdGetLoaderVersion);
    rx.AppendRx(answer.data(), answer.size());
    TWorkBuffer work{};
    for (auto _ : state) {
        const ByteString snapshot = rx.GetRxBuf();
        benchmark::DoNotOptimize(ExtractFrame(snapshot, work, rx));
    }
}
BENCHMARK(BM_ExtractFramePollAnswerOnly);

} // namespace

BENCHMARK_MAIN();
