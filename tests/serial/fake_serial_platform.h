/*
 * Records every ISerialPlatform call as a text line, in call order, and answers each call from
 * state the test scripted: queued input bytes, read and write result scripts, error and modem
 * values, and a stored line setting. One mutex guards all of this, and one condition variable
 * links the two threads involved: WaitCommEvent blocks the component's event thread until the test
 * pushes an event, signals a stop or sets AlwaysLost. The test thread scripts through the setters
 * and inspects through the observers, each of which returns a copy taken under the lock. Stop
 * handles are map entries whose flag SignalStop sets.
 */
#pragma once

#include "serial/serial_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A scripted stand-in for the port: records every call with its values, in order,
// and answers from what the test put in. Thread-safe: the event thread waits in it
// while the test thread reads, writes and scripts.
class TFakeSerialPlatform final : public ISerialPlatform {
public:
    // Ports that open; any other path fails with MissingError.
    std::set<std::string> ExistingPorts{"/dev/COM2"};
    // Reasons for paths that are not in ExistingPorts; any other missing path fails with
    // MissingError.
    std::map<std::string, TOpenError> FailReasons; // path -> reason, for paths that do not open
    TOpenError MissingError = TOpenError::NotFound;
    // Makes overlapping transfers likely when the component fails to serialise them.
    std::atomic<int> TransferDelayUs{0};

    // --- scripting, from the test thread ---
    void PushEvent(std::uint32_t events) { Push({TWaitResult::Events, events}); }
    void PushLost(std::uint32_t events) { Push({TWaitResult::Lost, events}); }
    // Makes every wait return Lost with these events, again and again, as a broken
    // port would; the component must not loop on it.
    void AlwaysLost(std::uint32_t events) {
        std::lock_guard lock(m_mutex);
        // The flag is never cleared: from now on each wait returns Lost at once, and the notify
        // wakes a wait already in progress.
        m_alwaysLost = true;
        m_lostEvents = events;
        m_cv.notify_all();
    }
    void QueueInput(const std::string& bytes) {
        std::lock_guard lock(m_mutex);
        // Appended at the back; reads take from the front.
        m_input += bytes;
    }
    std::string Input() const {
        std::lock_guard lock(m_mutex);
        return m_input;
    }
    // Results of the next transfers: >= 0 bytes moved (at most the count asked for),
    // -1 failure. Without a script a read takes from the input queue and a write
    // moves everything.
    void ScriptReads(std::vector<std::ptrdiff_t> results) {
        std::lock_guard lock(m_mutex);
        // Replaces any earlier script; each transfer uses up one entry from the front.
        m_readScript.assign(results.begin(), results.end());
    }
    void ScriptWrites(std::vector<std::ptrdiff_t> results) {
        std::lock_guard lock(m_mutex);
        m_writeScript.assign(results.begin(), results.end());
    }
    void SetErrors(std::uint32_t errors) {
        std::lock_guard lock(m_mutex);
        m_errors = errors;
    }
    void SetHold(std::uint32_t hold) {
        std::lock_guard lock(m_mutex);
        m_hold = hold;
    }
    void SetModemStatus(bool ok, std::uint32_t status) {
        std::lock_guard lock(m_mutex);
        // With ok false, GetCommModemStatus still fills in the status but reports failure.
        m_modemOk = ok;
        m_modemStatus = status;
    }
    // What GetCommState reports until SetCommState changes it.
    void SetDriverDcb(const TDcb& dcb) {
        std::lock_guard lock(m_mutex);
        m_dcb = dcb;
    }
    TDcb DriverDcb() const {
        std::lock_guard lock(m_mutex);
        return m_dcb;
    }

    // --- observation ---
    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<std::string> CallsFrom(std::size_t first) const {
        std::lock_guard lock(m_mutex);
        // The start is clamped to the size, so a start past the end gives an empty list.
        return {m_calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, m_calls.size())),
                m_calls.end()};
    }
    std::size_t CallCount() const {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    int CountOf(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        // Matches on prefix: "Write" counts "Write 4", and "Wait" would count both WaitCommEvent
        // and WaitStop.
        return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    std::string Written() const {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    std::vector<std::size_t> ReadSizes() const {
        std::lock_guard lock(m_mutex);
        return m_readSizes;
    }
    int OpenHandles() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_openPorts.size());
    }
    int OpenStopHandles() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_stops.size());
    }
    // Highest number of Read and Write calls that were inside the fake at once.
    int MaxConcurrentTransfers() const { return m_maxTransfers.load(); }
    // Blocks until the event thread is waiting for an event (or lost) count times in total.
    bool WaitForWaits(int count) {
        std::unique_lock lock(m_mutex);
        // Counts every wait since construction, not only new ones; returns false after 10 seconds.
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_waits >= count; });
    }

    // --- ISerialPlatform ---
    TOpenResult OpenPort(const std::string& path) override {
        std::lock_guard lock(m_mutex);
        Record("OpenPort " + path);
        // The call is recorded even when it fails, and a failure creates no handle.
        if (ExistingPorts.count(path) == 0) {
            const auto reason = FailReasons.find(path);
            return {InvalidPortHandle, reason != FailReasons.end() ? reason->second : MissingError};
        }
        // Handles count up from 10 and are never reused.
        const TPortHandle handle = m_nextHandle++;
        m_openPorts.insert(handle);
        return {handle, TOpenError::None};
    }
    void ClosePort(TPortHandle port) override {
        std::lock_guard lock(m_mutex);
        Record("ClosePort " + std::to_string(port));
        m_openPorts.erase(port);
    }
    bool SetupComm(TPortHandle, std::uint32_t in, std::uint32_t out) override {
        std::lock_guard lock(m_mutex);
        Record("SetupComm " + std::to_string(in) + " " + std::to_string(out));
        return true;
    }
    bool GetCommTimeouts(TPortHandle, TCommTimeouts& timeouts) override {
        std::lock_guard lock(m_mutex);
        Record("GetCommTimeouts");
        // Reports 7 in every field.
        timeouts = TCommTimeouts{7, 7, 7, 7, 7};
        return true;
    }
    bool SetCommTimeouts(TPortHandle, const TCommTimeouts& t) override {
        std::lock_guard lock(m_mutex);
        Record("SetCommTimeouts " + std::to_string(t.ReadIntervalTimeout) + " " +
               std::to_string(t.ReadTotalTimeoutMultiplier) + " " +
               std::to_string(t.ReadTotalTimeoutConstant) + " " +
               std::to_string(t.WriteTotalTimeoutMultiplier) + " " +
               std::to_string(t.WriteTotalTimeoutConstant));
        return true;
    }
    bool GetCommState(TPortHandle, TDcb& dcb) override {
        std::lock_guard lock(m_mutex);
        Record("GetCommState");
        dcb = m_dcb;
        return true;
    }
    bool SetCommState(TPortHandle, const TDcb& dcb) override {
        std::lock_guard lock(m_mutex);
        Record("SetCommState " + DcbText(dcb));
        // A refused state leaves the stored one in place, so GetCommState keeps reporting the
        // earlier setting.
        if (dcb.ByteSize < 5) {
            return false; // as the Linux driver does
        }
        m_dcb = dcb;
        return true;
    }
    bool SetCommMask(TPortHandle, std::uint32_t mask) override {
        std::lock_guard lock(m_mutex);
        Record("SetCommMask " + Hex(mask));
        return true;
    }
    TWaitResult WaitCommEvent(TPortHandle, TStopHandle stop, std::uint32_t& events) override {
        std::unique_lock lock(m_mutex);
        Record("WaitCommEvent");
        // Counted and notified before blocking, so WaitForWaits returns as soon as the thread has
        // entered the wait.
        ++m_waits;
        m_cv.notify_all();
        // The stop is checked before the queue, so a signalled stop ends the wait even when events
        // are still queued.
        m_cv.wait(lock, [&] { return Signalled(stop) || !m_events.empty() || m_alwaysLost; });
        if (Signalled(stop)) {
            return TWaitResult::Stopped;
        }
        if (m_alwaysLost) {
            events = m_lostEvents;
            return TWaitResult::Lost;
        }
        // Events leave in the order they were pushed, each with the result kind it was pushed
        // with.
        const auto next = m_events.front();
        m_events.pop_front();
        events = next.second;
        return next.first;
    }
    bool ClearCommError(TPortHandle, std::uint32_t& errors, TComStat& stat) override {
        std::lock_guard lock(m_mutex);
        Record("ClearCommError");
        errors = m_errors;
        // The waiting count is the current size of the queued input, so it matches what QueueInput
        // added.
        stat.cbInQue = static_cast<std::uint32_t>(m_input.size());
        stat.Hold = m_hold;
        return true;
    }
    bool GetCommModemStatus(TPortHandle, std::uint32_t& status) override {
        std::lock_guard lock(m_mutex);
        Record("GetCommModemStatus");
        status = m_modemStatus;
        return m_modemOk;
    }
    std::ptrdiff_t Read(TPortHandle, std::uint8_t* buffer, std::size_t count) override {
        // The mark is made before the lock, so its delay sleeps outside the mutex and two
        // transfers can be counted as inside the fake at once.
        TTransferMark mark(*this);
        std::lock_guard lock(m_mutex);
        Record("Read " + std::to_string(count));
        m_readSizes.push_back(count);
        std::ptrdiff_t n = 0;
        if (!m_readScript.empty()) {
            // A scripted read ignores the queued input, is clamped to the count asked for and
            // fills the buffer with 0, 1, 2, …; -1 passes through as a failure and writes no byte.
            n = m_readScript.front();
            m_readScript.pop_front();
            n = std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(count));
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                buffer[i] = static_cast<std::uint8_t>(i);
            }
            return n;
        }
        // Without a script a read takes as many input bytes as fit, possibly none.
        const std::size_t take = std::min(count, m_input.size());
        std::copy_n(m_input.begin(), take, buffer);
        m_input.erase(0, take);
        return static_cast<std::ptrdiff_t>(take);
    }
    std::ptrdiff_t Write(TPortHandle, const std::uint8_t* buffer, std::size_t count) override {
        TTransferMark mark(*this);
        std::lock_guard lock(m_mutex);
        Record("Write " + std::to_string(count));
        std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
        if (!m_writeScript.empty()) {
            // A scripted result is capped at the count; a -1 appends nothing to the output.
            n = std::min(m_writeScript.front(), n);
            m_writeScript.pop_front();
        }
        if (n > 0) {
            m_output.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
        return n;
    }
    bool PurgeComm(TPortHandle, std::uint32_t flags) override {
        std::lock_guard lock(m_mutex);
        Record("PurgeComm " + Hex(flags));
        return true;
    }
    TStopHandle CreateStopHandle() override {
        std::lock_guard lock(m_mutex);
        Record("CreateStopHandle");
        // Stop handles count up from 100 and start unsignalled.
        const TStopHandle stop = m_nextStop++;
        m_stops[stop] = false;
        return stop;
    }
    void SignalStop(TStopHandle stop) override {
        std::lock_guard lock(m_mutex);
        Record("SignalStop");
        m_stops[stop] = true;
        m_cv.notify_all();
    }
    void WaitStop(TStopHandle stop) override {
        std::unique_lock lock(m_mutex);
        Record("WaitStop");
        // Returns once the handle is signalled or has been closed.
        m_cv.wait(lock, [&] { return Signalled(stop); });
    }
    void CloseStopHandle(TStopHandle stop) override {
        std::lock_guard lock(m_mutex);
        Record("CloseStopHandle");
        m_stops.erase(stop);
    }

    static std::string Hex(std::uint32_t value) {
        char text[16];
        // At least four hex digits, so 1 is shown as 0x0001.
        std::snprintf(text, sizeof text, "0x%04X", value);
        return text;
    }
    static std::string DcbText(const TDcb& dcb) {
        return std::to_string(dcb.BaudRate) + " " + std::to_string(dcb.ByteSize) + " " +
               std::to_string(dcb.Parity) + " " + std::to_string(dcb.StopBits);
    }

private:
    // Counts the transfers in progress and keeps the highest count seen.
    struct TTransferMark {
        TFakeSerialPlatform& fake;
        explicit TTransferMark(TFakeSerialPlatform& f) : fake(f) {
            const int now = ++fake.m_transfers;
            int seen = fake.m_maxTransfers.load();
            // compare_exchange_weak reloads seen when it fails, so the loop retries only while
            // this count is still above the stored maximum.
            while (now > seen && !fake.m_maxTransfers.compare_exchange_weak(seen, now)) {
            }
            if (const int us = fake.TransferDelayUs.load(); us > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(us));
            }
        }
        ~TTransferMark() { --fake.m_transfers; }
    };

    void Push(std::pair<TWaitResult, std::uint32_t> item) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(item);
        m_cv.notify_all();
    }
    // A handle missing from the map counts as signalled, so a wait on a closed handle returns at
    // once.
    bool Signalled(TStopHandle stop) const {
        const auto it = m_stops.find(stop);
        return it == m_stops.end() || it->second;
    }
    // Callers must already hold m_mutex.
    void Record(std::string call) { m_calls.push_back(std::move(call)); }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    std::deque<std::pair<TWaitResult, std::uint32_t>> m_events;
    bool m_alwaysLost = false;
    std::uint32_t m_lostEvents = 0;
    int m_waits = 0;
    std::string m_input;
    std::string m_output;
    std::vector<std::size_t> m_readSizes;
    std::deque<std::ptrdiff_t> m_readScript;
    std::deque<std::ptrdiff_t> m_writeScript;
    std::uint32_t m_errors = 0;
    std::uint32_t m_hold = 0;
    bool m_modemOk = true;
    std::uint32_t m_modemStatus = 0;
    // The line setting starts at 9600 baud, 8 data bits, no parity and one stop bit.
    TDcb m_dcb{9600, 8, comm::NOPARITY, comm::ONESTOPBIT};
    TPortHandle m_nextHandle = 10;
    std::set<TPortHandle> m_openPorts;
    TStopHandle m_nextStop = 100;
    // Maps each stop handle to whether it has been signalled.
    std::map<TStopHandle, bool> m_stops;
    std::atomic<int> m_transfers{0};
    std::atomic<int> m_maxTransfers{0};
};
