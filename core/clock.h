#pragma once

#include <atomic>
#include <cstdint>

// The millisecond tick counter and the sleep that pace the whole run. Ticks are
// unsigned 32-bit and wrap; every difference is taken modulo 2^32.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::uint32_t GetTickCount() const = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};

// Real time: a steady millisecond counter taken modulo 2^32. The offset lets a test
// (or a curious user) start the counter just before its wrap.
class TSteadyClock final : public IClock {
public:
    explicit TSteadyClock(std::uint32_t offset = 0) : m_offset(offset) {}
    std::uint32_t GetTickCount() const override;
    void Sleep(std::uint32_t ms) override;

private:
    std::uint32_t m_offset;
};

// Virtual time for tests: Sleep advances the counter instead of waiting, so runs
// that last minutes of device time finish in milliseconds.
class TVirtualClock final : public IClock {
public:
    explicit TVirtualClock(std::uint32_t start = 100000) : m_now(start) {}
    std::uint32_t GetTickCount() const override { return m_now.load(); }
    void Sleep(std::uint32_t ms) override { Advance(ms); }
    void Advance(std::uint32_t ms) { m_now.fetch_add(ms); }
    void Set(std::uint32_t now) { m_now.store(now); }

private:
    std::atomic<std::uint32_t> m_now;
};

// The program's one real clock.
IClock& SystemClock();
