#pragma once

#include "serial/serial_platform.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

// A port that always opens, never reports an event, and answers each Read through
// a function the target sets: the fuzz input decides how many bytes every read
// moves and which. The event thread of an opening just waits for its stop.
class TFuzzSerialPlatform final : public ISerialPlatform {
public:
    // Fills buffer[0 .. result) and returns the result (-1, 0 or at most count).
    using TReadFn = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t count)>;

    void SetReader(TReadFn reader) {
        std::lock_guard lock(m_mutex);
        m_reader = std::move(reader);
    }

    TOpenResult OpenPort(const std::string&) override { return {m_nextHandle++, TOpenError::None}; }
    void ClosePort(TPortHandle) override {}
    bool SetupComm(TPortHandle, std::uint32_t, std::uint32_t) override { return true; }
    bool GetCommTimeouts(TPortHandle, TCommTimeouts&) override { return true; }
    bool SetCommTimeouts(TPortHandle, const TCommTimeouts&) override { return true; }
    bool GetCommState(TPortHandle, TDcb&) override { return true; }
    bool SetCommState(TPortHandle, const TDcb&) override { return true; }
    bool SetCommMask(TPortHandle, std::uint32_t) override { return true; }

    TWaitResult WaitCommEvent(TPortHandle, TStopHandle stop, std::uint32_t&) override {
        WaitStop(stop);
        return TWaitResult::Stopped;
    }
    bool ClearCommError(TPortHandle, std::uint32_t& errors, TComStat& stat) override {
        errors = 0;
        stat = TComStat{};
        return true;
    }
    bool GetCommModemStatus(TPortHandle, std::uint32_t& status) override {
        status = 0;
        return true;
    }

    std::ptrdiff_t Read(TPortHandle, std::uint8_t* buffer, std::size_t count) override {
        TReadFn reader;
        {
            std::lock_guard lock(m_mutex);
            reader = m_reader;
        }
        return reader ? reader(buffer, count) : 0;
    }
    std::ptrdiff_t Write(TPortHandle, const std::uint8_t*, std::size_t count) override {
        return static_cast<std::ptrdiff_t>(count);
    }
    bool PurgeComm(TPortHandle, std::uint32_t) override { return true; }

    TStopHandle CreateStopHandle() override {
        std::lock_guard lock(m_mutex);
        const TStopHandle stop = m_nextStop++;
        m_stops[stop] = false;
        return stop;
    }
    void SignalStop(TStopHandle stop) override {
        std::lock_guard lock(m_mutex);
        m_stops[stop] = true;
        m_cv.notify_all();
    }
    void WaitStop(TStopHandle stop) override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] {
            const auto it = m_stops.find(stop);
            return it == m_stops.end() || it->second;
        });
    }
    void CloseStopHandle(TStopHandle stop) override {
        std::lock_guard lock(m_mutex);
        m_stops.erase(stop);
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    TReadFn m_reader;
    std::map<TStopHandle, bool> m_stops;
    TStopHandle m_nextStop = 100;
    TPortHandle m_nextHandle = 10; // only ever touched by the opening thread
};
