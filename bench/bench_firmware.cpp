/*
 * Measures how fast the scrambling routines handle deterministic pseudo-random input at a small
 * size and at 64 KiB, and how long it takes to load the embedded firmware image into a TFirmWare.
 * Each benchmark builds its input once, before the timed loop. Each one reports bytes processed,
 * so the results read as throughput.
 */
#include "core/notice.h"
#include "firmware/firmware.h"
#include "firmware/scrambler.h"
#include "resources/embedded_image.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Xorshift32 with a fixed nonzero seed, so every run gets the same bytes. A zero state would stay
// zero forever. Each output byte is the low byte of the state.
ByteString SampleBytes(std::size_t size) {
    ByteString s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

void BM_ScrambleStr(benchmark::State& state) {
    const ByteString input = SampleBytes(static_cast<std::size_t>(state.range(0)));
    ByteString output;
    for (auto _ : state) {
        // The output string is reused across iterations. Passing both the return value and the
        // output buffer to DoNotOptimize keeps the call from being optimised away.
        benchmark::DoNotOptimize(ScrambleStr(input, 1, output, 0x4B46));
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScrambleStr)->Arg(260)->Arg(64 * 1024);

void BM_DescrambleStr(benchmark::State& state) {
    const ByteString input = SampleBytes(static_cast<std::size_t>(state.range(0)));
    ByteString output;
    for (auto _ : state) {
        // Cleared on every pass so that each iteration starts from the same empty output.
        output.clear();
        DescrambleStr(input, 1, output, 0x4B46);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DescrambleStr)->Arg(260)->Arg(64 * 1024);

void BM_DescrambleBuf(benchmark::State& state) {
    const ByteString input = SampleBytes(static_cast<std::size_t>(state.range(0)));
    // The output is sized once, before timing, so the timed loop does no allocation here.
    std::vector<std::uint8_t> output(input.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DescrambleBuf(AsBytes(input), 0, static_cast<std::int32_t>(input.size()), output, 0x4B46));
        // Forces the writes into the output to count as observable.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DescrambleBuf)->Arg(64 * 1024);

void BM_LoadEmbeddedImage(benchmark::State& state) {
    TSilentNotices notices;
    const auto image = EmbeddedFirmwareImage();
    for (auto _ : state) {
        // Constructed inside the loop, so the figure covers construction as well as loading.
        TFirmWare firmware(notices, image);
        // On refusal, the run is marked as failed and the loop is left, so that failures are not
        // timed.
        if (!firmware.LoadImage("")) {
            state.SkipWithError("the embedded image was refused");
            break;
        }
        benchmark::DoNotOptimize(firmware.RecordList().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_LoadEmbeddedImage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
