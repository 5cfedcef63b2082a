#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum class TSimWait { Readable, Timeout, Stopped };

// The device's end of a pseudo-terminal. The sim keeps the slave open itself so that
// the master survives the tool closing and reopening the port, and it watches the
// slave's opens and closes: while the tool has the port closed, what the device sends
// is lost, as on a real line, instead of waiting in the pty for the next opening.
// One thread uses it; RequestStop may come from any thread.
class TSimPty {
public:
    using TClock = std::chrono::steady_clock;

    TSimPty() = default;
    ~TSimPty();
    TSimPty(const TSimPty&) = delete;
    TSimPty& operator=(const TSimPty&) = delete;

    bool Open(std::string& error);
    const std::string& Path() const { return m_path; }

    void RequestStop();
    // Waits for bytes from the tool until the deadline (TClock::time_point::max(): none).
    TSimWait WaitReadable(TClock::time_point deadline);
    // What is there to read now, without waiting; 0 when nothing.
    std::size_t Read(std::span<std::uint8_t> buffer);
    // Waits until the time has come; false when a stop was requested.
    bool SleepUntil(TClock::time_point when);
    // Writes the bytes. A reader that takes nothing for a second loses the rest, as
    // bytes on a real line would be lost. False when a stop was requested.
    bool Write(std::span<const std::uint8_t> bytes);
    // Whether the tool has the port open now (true when that cannot be watched).
    bool PeerOpen();
    // Closes both ends for good: the tool sees the line hang up.
    void HangUp();

private:
    void TakeOpenEvents();
    int PollTimeoutMs(TClock::time_point deadline) const;

    std::string m_path;
    int m_master = -1;
    int m_slave = -1;
    int m_stop = -1;
    int m_watch = -1;
    int m_peerOpens = 0;
};
