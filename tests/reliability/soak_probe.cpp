/*
 * Records, once per soak cycle, the process's open descriptors, threads, resident memory,
 * allocator heap in use and elapsed time. It then checks from a chosen cycle on that descriptors
 * and threads stay exactly equal and that resident memory grows by no more than a fixed slack, and
 * prints a summary. Construct the probe just before the cycles, call Sample after each one, and
 * call ExpectFlat once at the end. SoakCycles and SoakSkipReason read the environment to size or
 * skip a soak.
 */
#include "soak_probe.h"

#include "rel_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <malloc.h>

namespace {

// Seconds on the steady clock. Only differences are used, so its epoch does not matter and
// wall-clock changes cannot stretch or shrink a soak.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MiB(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

} // namespace

TSoakProbe::TSoakProbe() : m_start(Now()) {
    StartRuntimeThreads();
}

void TSoakProbe::Sample() {
    TSample sample;
    sample.Descriptors = OpenDescriptorCount();
    sample.Threads = ThreadCount();
    sample.ResidentBytes = ResidentBytes();
    // glibc counters: uordblks is what the arenas have handed out and hblkhd what sits in mmap'd
    // chunks, so the sum also counts large blocks.
    const struct mallinfo2 heap = mallinfo2();
    sample.HeapInUse = heap.uordblks + heap.hblkhd;
    sample.Seconds = Now() - m_start;
    m_samples.push_back(sample);
}

void TSoakProbe::ExpectFlat(const std::string& title, std::size_t from) const {
    // from is 1-based: with from 10 and 200 samples, the loops cover indices 9 to 199, which are
    // cycles 10 to 200.
    ASSERT_GE(m_samples.size(), from) << "too few cycles";
    const TSample& base = m_samples[from - 1];
    const TSample& last = m_samples.back();
    std::size_t maxResident = 0;
    std::size_t minResident = SIZE_MAX;
    for (std::size_t i = from - 1; i < m_samples.size(); ++i) {
        const TSample& s = m_samples[i];
        EXPECT_EQ(s.Descriptors, base.Descriptors) << "descriptors at cycle " << i + 1;
        EXPECT_EQ(s.Threads, base.Threads) << "threads at cycle " << i + 1;
        maxResident = std::max(maxResident, s.ResidentBytes);
        minResident = std::min(minResident, s.ResidentBytes);
    }
    // Net growth is last minus base, not max minus min, so a peak that falls back does not fail.
    // It is computed in double because it can be negative.
    const auto growth = static_cast<double>(last.ResidentBytes) - static_cast<double>(base.ResidentBytes);
    EXPECT_LE(growth, static_cast<double>(kResidentSlack))
        << "resident memory grew by " << MiB(growth) << " MiB from cycle " << from << " to "
        << m_samples.size();

    // Least-squares slope of the resident memory over the checked cycles.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from - 1; i < m_samples.size(); ++i) {
        const double x = static_cast<double>(i + 1);
        const double y = static_cast<double>(m_samples[i].ResidentBytes);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // With a single point the denominator is zero, so the slope is taken as 0. For example, 100,
    // 110 and 120 bytes at cycles 1 to 3 give (3*680 - 6*330) / (3*14 - 36) = 60/6 = 10 bytes per
    // cycle.
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;

    std::cout << "[ soak ] " << title << ": " << m_samples.size() << " cycles in " << last.Seconds << " s ("
              << 1000.0 * last.Seconds / static_cast<double>(m_samples.size()) << " ms per cycle)\n"
              << "[ soak ]   cycle 1: fds " << m_samples.front().Descriptors << ", threads "
              << m_samples.front().Threads << ", RSS "
              << MiB(static_cast<double>(m_samples.front().ResidentBytes)) << " MiB\n"
              << "[ soak ]   cycle " << from << ": fds " << base.Descriptors << ", threads " << base.Threads
              << ", RSS " << MiB(static_cast<double>(base.ResidentBytes)) << " MiB\n"
              << "[ soak ]   cycle " << m_samples.size() << ": fds " << last.Descriptors << ", threads "
              << last.Threads << ", RSS " << MiB(static_cast<double>(last.ResidentBytes)) << " MiB\n"
              << "[ soak ]   RSS from cycle " << from << ": min " << MiB(static_cast<double>(minResident))
              << " MiB, max " << MiB(static_cast<double>(maxResident)) << " MiB, last - first "
              << growth / 1024.0 << " KiB, slope " << slope / 1024.0 << " KiB per cycle\n"
              << "[ soak ]   heap in use: cycle " << from << " " << MiB(static_cast<double>(base.HeapInUse))
              << " MiB, cycle " << m_samples.size() << " " << MiB(static_cast<double>(last.HeapInUse))
              << " MiB\n";
}

std::size_t SoakCycles() {
    if (const char* text = std::getenv("KESTO_SOAK_CYCLES")) {
        const long value = std::strtol(text, nullptr, 10);
        // Values below 10, and text strtol cannot read (it yields 0), fall back to 200. Fewer than
        // 10 samples would fail ExpectFlat's default check from cycle 10.
        if (value >= 10) {
            return static_cast<std::size_t>(value);
        }
    }
    return 200;
}

std::optional<std::string> SoakSkipReason() {
    const char* setting = std::getenv("KESTO_SOAK");
    const std::string value = setting != nullptr ? setting : "";
    if (value == "0") {
        return "KESTO_SOAK=0";
    }
    // KESTO_SOAK=1 overrides the sanitizer skip. An unset variable reads as empty and is treated
    // like any value other than 0 or 1.
    if (value != "1" && UnderSanitizer()) {
        return "sanitizer build: the soak runs in the default build (KESTO_SOAK=1 forces it)";
    }
    return std::nullopt;
}
