// Reads the simulated device's transcript of one run and prints, as key=value
// lines for bench/perf.sh, the programming figures seen from the device's side of
// the line:
//
//   programming_s  first record frame's first bit to the last acknowledgement's last bit
//   wire_s         every byte of the record exchange, both ways, at 10 bits per byte
//   run_s          the first request's first bit to the last answer's last bit
//   turnaround_*   the tool's share of one record: from the last bit of an
//                  acknowledgement to the first bit of the next record frame
//                  (median and 90th percentile, ms)
//   held_up        records whose turnaround took more than 2 ms: the tool needs a
//                  fraction of that, so these are the ones a stall of the machine
//                  (every thread off its CPU at once) fell on
//   steady_ratio   the ratio with those records taking the mean turnaround of the
//                  others: what the run gives when the machine leaves it alone
//
// The transcript stamps a received message when its last byte has arrived and an
// answer when its first byte goes on the line; the line times of the message
// itself are added or taken off here.
//
//   perf_transcript TRANSCRIPT BAUD

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWriteRecord = 0x09;
constexpr double kSecondsPerTick = 1e-4;
constexpr double kHeldUp = 2e-3;

struct TFigures {
    std::uint64_t Records = 0;
    std::uint64_t Acks = 0;
    std::uint64_t BytesToDevice = 0;
    std::uint64_t BytesFromDevice = 0;
    std::optional<double> FirstRecordStart;
    double LastAckEnd = 0;
    std::optional<double> FirstRequestStart;
    double LastAnswerEnd = 0;
    std::optional<double> AckEnd; // of the record exchange in progress
    std::vector<double> Turnarounds;
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: perf_transcript TRANSCRIPT BAUD\n");
        return 2;
    }
    const double baud = std::strtod(argv[2], nullptr);
    std::ifstream in(argv[1]);
    if (!in || baud <= 0) {
        std::fprintf(stderr, "perf_transcript: cannot read %s or no baud rate\n", argv[1]);
        return 2;
    }
    const auto lineTime = [baud](std::uint64_t bytes) { return static_cast<double>(bytes) * 10.0 / baud; };

    TFigures f;
    for (std::string text; std::getline(in, text);) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object() || !line.contains("len")) {
            continue; // events carry no bytes
        }
        const std::string dir = line.value("dir", "");
        const auto bytes = line.value("len", std::uint64_t{0});
        const double at = static_cast<double>(line.value("t", std::int64_t{0})) * kSecondsPerTick;
        const bool record = line.value("cmd", -1) == kWriteRecord;
        if (dir == "rx") {
            if (!f.FirstRequestStart) {
                f.FirstRequestStart = at - lineTime(bytes);
            }
            if (record) {
                if (!f.FirstRecordStart) {
                    f.FirstRecordStart = at - lineTime(bytes);
                }
                if (f.AckEnd) {
                    f.Turnarounds.push_back(at - lineTime(bytes) - *f.AckEnd);
                    f.AckEnd.reset();
                }
                ++f.Records;
                f.BytesToDevice += bytes;
            }
        } else if (dir == "tx") {
            f.LastAnswerEnd = at + lineTime(bytes);
            if (record) {
                ++f.Acks;
                f.BytesFromDevice += bytes;
                f.LastAckEnd = at + lineTime(bytes);
                f.AckEnd = f.LastAckEnd;
            }
        }
    }
    if (!f.FirstRecordStart || f.Acks == 0) {
        std::fprintf(stderr, "perf_transcript: no record exchange in %s\n", argv[1]);
        return 1;
    }
    const double programming = f.LastAckEnd - *f.FirstRecordStart;
    const double wire = lineTime(f.BytesToDevice + f.BytesFromDevice);
    std::printf("records=%llu\n", static_cast<unsigned long long>(f.Records));
    std::printf("acks=%llu\n", static_cast<unsigned long long>(f.Acks));
    std::printf("bytes_to_device=%llu\n", static_cast<unsigned long long>(f.BytesToDevice));
    std::printf("bytes_from_device=%llu\n", static_cast<unsigned long long>(f.BytesFromDevice));
    std::printf("programming_s=%.4f\n", programming);
    std::printf("wire_s=%.4f\n", wire);
    std::printf("ratio=%.4f\n", programming / wire);
    std::printf("run_s=%.4f\n", f.LastAnswerEnd - *f.FirstRequestStart);
    std::printf("turnaround_median_ms=%.3f\n", Quantile(f.Turnarounds, 0.5) * 1e3);
    std::printf("turnaround_p90_ms=%.3f\n", Quantile(f.Turnarounds, 0.9) * 1e3);
    double clean = 0;
    std::size_t heldUp = 0;
    for (const double t : f.Turnarounds) {
        if (t > kHeldUp) {
            ++heldUp;
        } else {
            clean += t;
        }
    }
    const std::size_t cleanCount = f.Turnarounds.size() - heldUp;
    const double cleanMean = cleanCount > 0 ? clean / static_cast<double>(cleanCount) : 0;
    const double steady = programming - std::accumulate(f.Turnarounds.begin(), f.Turnarounds.end(), 0.0) +
                          clean + static_cast<double>(heldUp) * cleanMean;
    std::printf("held_up=%zu\n", heldUp);
    std::printf("steady_ratio=%.4f\n", steady / wire);
    return 0;
}
