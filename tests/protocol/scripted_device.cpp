/*
 * Implements the scripted serial platform. One mutex guards all state and one condition variable
 * wakes WaitCommEvent, Settle and WaitStop. Write records each frame, calls the responder outside
 * the lock and queues its answer; WaitCommEvent then reports received characters, and
 * ClearCommError and Read size and drain the queue. m_delivering spans from an event being
 * reported until the event thread comes back to wait, so Settle returns only once an answer has
 * been read and handled, or the port is closed. Stop handles are numbered map entries set by
 * SignalStop.
 */
#include "scripted_device.h"

#include <algorithm>
#include <chrono>

void TScriptedDevice::SetResponder(TResponder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void TScriptedDevice::SetOpenFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_openFails = fails;
}

void TScriptedDevice::Settle() {
    std::unique_lock lock(m_mutex);
    // Bounded, so that a fault in the code under test fails the test instead of
    // hanging it.
    m_cv.wait_for(lock, std::chrono::seconds(10),
                  [this] { return !m_open || (m_rx.empty() && !m_delivering); });
}

std::vector<ByteString> TScriptedDevice::Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

int TScriptedDevice::Opens() const {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int TScriptedDevice::Closes() const {
    std::lock_guard lock(m_mutex);
    return m_closes;
}

bool TScriptedDevice::IsPortOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

void TScriptedDevice::SetOnOpen(std::function<void()> onOpen) {
    std::lock_guard lock(m_mutex);
    m_onOpen = std::move(onOpen);
}

TOpenResult TScriptedDevice::OpenPort(const std::string& /*path*/) {
    std::function<void()> onOpen;
    {
        std::lock_guard lock(m_mutex);
        // The hook is copied under the lock and called without it, so a hook that blocks does not
        // hold up Write, SignalStop or the test's accessors.
        onOpen = m_onOpen;
    }
    if (onOpen) {
        onOpen();
    }
    std::lock_guard lock(m_mutex);
    if (m_openFails) {
        return {InvalidPortHandle, TOpenError::Busy};
    }
    // A second open while one is open is refused as busy, like a forced failure; m_opens counts
    // only successful opens.
    if (m_open) {
        return {InvalidPortHandle, TOpenError::Busy};
    }
    m_open = true;
    ++m_opens;
    // Drops bytes left from an earlier session so they are not delivered to this one.
    m_rx.clear();
    return {kHandle, TOpenError::None};
}

void TScriptedDevice::ClosePort(TPortHandle /*port*/) {
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        // Every call counts, even on a port that is already closed.
        ++m_closes;
        m_rx.clear();
    }
    m_cv.notify_all();
}

TWaitResult TScriptedDevice::WaitCommEvent(TPortHandle /*port*/, TStopHandle stop, std::uint32_t& events) {
    std::unique_lock lock(m_mutex);
    // Back here means the previous delivery has been handled completely.
    m_delivering = false;
    m_cv.notify_all();
    // A stop is checked before pending bytes, so a signalled stop ends the wait even with an
    // answer queued; operator[] adds an unsignalled entry for an unknown handle.
    m_cv.wait(lock, [&] { return m_stops[stop] || !m_rx.empty(); });
    if (m_stops[stop]) {
        return TWaitResult::Stopped;
    }
    events = comm::EV_RXCHAR;
    m_delivering = true;
    return TWaitResult::Events;
}

bool TScriptedDevice::ClearCommError(TPortHandle /*port*/, std::uint32_t& errors, TComStat& stat) {
    std::lock_guard lock(m_mutex);
    errors = 0;
    stat = TComStat{};
    // Errors are always zero; cbInQue is the number of queued bytes.
    stat.cbInQue = static_cast<std::uint32_t>(m_rx.size());
    return true;
}

std::ptrdiff_t TScriptedDevice::Read(TPortHandle /*port*/, std::uint8_t* buffer, std::size_t count) {
    std::lock_guard lock(m_mutex);
    const std::size_t n = std::min(count, m_rx.size());
    std::copy_n(m_rx.begin(), n, buffer);
    // Returns at most count bytes and removes exactly those from the front of the queue.
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t TScriptedDevice::Write(TPortHandle /*port*/, const std::uint8_t* buffer, std::size_t count) {
    const ByteString written(reinterpret_cast<const char*>(buffer), count);
    TResponder responder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open) {
            // A write to a closed port is not recorded and returns -1.
            return -1;
        }
        m_written.push_back(written);
        responder = m_responder;
    }
    // Outside the lock: a responder may call back into the test (a stop request).
    const ByteString answer = responder ? responder(written) : ByteString();
    {
        std::lock_guard lock(m_mutex);
        // The port may have closed while the responder ran; its answer is then dropped.
        if (m_open) {
            m_rx.insert(m_rx.end(), answer.begin(), answer.end());
        }
    }
    m_cv.notify_all();
    return static_cast<std::ptrdiff_t>(count);
}

bool TScriptedDevice::PurgeComm(TPortHandle /*port*/, std::uint32_t flags) {
    std::lock_guard lock(m_mutex);
    // Only the receive purge has an effect, since writes are never queued.
    if ((flags & comm::PURGE_RXCLEAR) != 0) {
        m_rx.clear();
    }
    return true;
}

TStopHandle TScriptedDevice::CreateStopHandle() {
    std::lock_guard lock(m_mutex);
    // Handles count up from 100, each starting unsignalled.
    const TStopHandle stop = m_nextStop++;
    m_stops[stop] = false;
    return stop;
}

void TScriptedDevice::SignalStop(TStopHandle stop) {
    {
        std::lock_guard lock(m_mutex);
        m_stops[stop] = true;
    }
    m_cv.notify_all();
}

void TScriptedDevice::WaitStop(TStopHandle stop) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_stops[stop]; });
}

void TScriptedDevice::CloseStopHandle(TStopHandle stop) {
    std::lock_guard lock(m_mutex);
    m_stops.erase(stop);
}
