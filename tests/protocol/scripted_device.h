#pragma once

#include "core/byte_string.h"
#include "core/clock.h"
#include "serial/serial_platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// A serial platform whose far end is a device made of a function: every write is
// handed to the responder, and whatever it returns comes back as received bytes
// through the real event thread, TComm64 and TDataMod. Settle() waits until those
// bytes have gone all the way into the receive buffer, which is what lets a run on
// a virtual clock see each answer at the very next poll, every time.
class TScriptedDevice final : public ISerialPlatform {
public:
    using TResponder = std::function<ByteString(const ByteString& written)>;

    void SetResponder(TResponder responder);
    void SetOpenFails(bool fails);
    // Runs on the opening thread before each open; lets a test hold a run there.
    void SetOnOpen(std::function<void()> onOpen);

    // Waits (real time, bounded) until every answer has been delivered.
    void Settle();

    std::vector<ByteString> Written() const;
    int Opens() const;
    int Closes() const;
    bool IsPortOpen() const;

    TOpenResult OpenPort(const std::string& path) override;
    void ClosePort(TPortHandle port) override;
    bool SetupComm(TPortHandle, std::uint32_t, std::uint32_t) override { return true; }
    bool GetCommTimeouts(TPortHandle, TCommTimeouts&) override { return true; }
    bool SetCommTimeouts(TPortHandle, const TCommTimeouts&) override { return true; }
    bool GetCommState(TPortHandle, TDcb&) override { return true; }
    bool SetCommState(TPortHandle, const TDcb&) override { return true; }
    bool SetCommMask(TPortHandle, std::uint32_t) override { return true; }
    TWaitResult WaitCommEvent(TPortHandle port, TStopHandle stop, std::uint32_t& events) override;
    bool ClearCommError(TPortHandle port, std::uint32_t& errors, TComStat& stat) override;
    bool GetCommModemStatus(TPortHandle, std::uint32_t& status) override {
        status = 0;
        return true;
    }
    std::ptrdiff_t Read(TPortHandle port, std::uint8_t* buffer, std::size_t count) override;
    std::ptrdiff_t Write(TPortHandle port, const std::uint8_t* buffer, std::size_t count) override;
    bool PurgeComm(TPortHandle port, std::uint32_t flags) override;
    TStopHandle CreateStopHandle() override;
    void SignalStop(TStopHandle stop) override;
    void WaitStop(TStopHandle stop) override;
    void CloseStopHandle(TStopHandle stop) override;

private:
    static constexpr TPortHandle kHandle = 7;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    TResponder m_responder;
    std::function<void()> m_onOpen;
    bool m_openFails = false;
    bool m_open = false;
    bool m_delivering = false; // the event thread is handing received bytes over
    std::deque<std::uint8_t> m_rx;
    std::vector<ByteString> m_written;
    int m_opens = 0;
    int m_closes = 0;
    std::map<TStopHandle, bool> m_stops;
    TStopHandle m_nextStop = 100;
};

// Virtual time that lets the scripted device's answers arrive before it moves on:
// the run's 5 ms pause becomes "deliver what is on the line, then 5 ms later".
class TSettlingClock final : public IClock {
public:
    TSettlingClock(TVirtualClock& clock, TScriptedDevice& device) : m_clock(clock), m_device(device) {}
    std::uint32_t GetTickCount() const override { return m_clock.GetTickCount(); }
    void Sleep(std::uint32_t ms) override {
        m_device.Settle();
        m_clock.Advance(ms);
    }

private:
    TVirtualClock& m_clock;
    TScriptedDevice& m_device;
};
