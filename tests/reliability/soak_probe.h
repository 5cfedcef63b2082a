#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a soak measures after each cycle: open descriptors, threads and resident
// memory of the process, and the time since the soak started.
class TSoakProbe {
public:
    struct TSample {
        std::size_t Descriptors = 0;
        std::size_t Threads = 0;
        std::size_t ResidentBytes = 0;
        std::size_t HeapInUse = 0; // bytes the allocator has handed out and not got back
        double Seconds = 0;
    };

    TSoakProbe();
    void Sample();
    const std::vector<TSample>& Samples() const { return m_samples; }

    // Resident memory may move by at most this much from cycle `from` to the last;
    // descriptors and threads may not move at all.
    static constexpr std::size_t kResidentSlack = 1u << 20;

    // Checks the figures from cycle `from` (1-based) to the last, and prints them.
    void ExpectFlat(const std::string& title, std::size_t from = 10) const;

private:
    std::vector<TSample> m_samples;
    double m_start = 0;
};

// How many cycles a soak runs (KESTO_SOAK_CYCLES, default 200), and why it does not
// run at all: KESTO_SOAK=0, or a sanitizer build without KESTO_SOAK=1.
std::size_t SoakCycles();
std::optional<std::string> SoakSkipReason();
